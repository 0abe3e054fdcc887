# win32_stubs.cmake - the Windows build makes the programs that ship, the two stubs
# (keldra.exe, primer.exe) and the four tools (squeeze.exe, mksfx.exe, mksetup.exe,
# wizrun.exe, which goes into every setup package), in a build of their own.
#
# They must load on every Windows since XP, so they may import no function that XP lacks. The
# posix thread model's run time (winpthread, which libstdc++ and the unwinder of that model
# need) imports GetTickCount64, a Vista function; the tests need that model, because GoogleTest
# uses std::mutex. And keldra.exe is built without exceptions, which the decoders' tests throw
# through. So the programs are configured once more from the same sources, with the win32
# thread model's compilers and VARNEL_SHIPPED_ONLY, and built into this build's bin/, where the
# tests find them; the programs here are imported ones that depend on that build.
include(ExternalProject)

set(VARNEL_WIN32_STUBS_APART ON)
set(stubs_bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
ExternalProject_Add(win32_stubs
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    PREFIX ${PROJECT_BINARY_DIR}/stubs
    BINARY_DIR ${PROJECT_BINARY_DIR}/stubs/build
    CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
        -DMINGW_THREAD_MODEL=win32
        -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
        -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
        -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${stubs_bin}
        -DVARNEL_SHIPPED_ONLY=ON
        # A build tree made before the tools came here holds VARNEL_STUBS_ONLY in its cache.
        -DVARNEL_STUBS_ONLY=OFF
        -DBUILD_TESTING=OFF
    INSTALL_COMMAND ""
    # Its own build decides what is out of date.
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${stubs_bin}/keldra.exe ${stubs_bin}/primer.exe ${stubs_bin}/squeeze.exe
                     ${stubs_bin}/mksfx.exe ${stubs_bin}/mksetup.exe ${stubs_bin}/wizrun.exe)

# varnel_imported_stub(<name>): <name> here is the program <name>.exe, a stub or a tool, that
# the build of the shipped programs puts into this build's bin/.
function(varnel_imported_stub name)
    add_executable(${name} IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION
                                             ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}.exe)
    add_dependencies(${name} win32_stubs)
endfunction()
