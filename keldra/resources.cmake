# resources.cmake - turns the DIALOG statements of a resource script into the C++ table of
# dialog templates that the POSIX rendition of dialogs reads (platform/win32api.h), for hosts
# without a resource compiler. It understands the statements keldra.rc uses: a DIALOG line
# "NAME DIALOG x, y, cx, cy", STYLE, CAPTION, FONT, BEGIN, one CONTROL statement per line
# (CONTROL "text", id, "class", style, x, y, cx, cy) and END; other lines are passed over.
#
#   cmake -DRC=keldra.rc -DOUT=keldra_resources.cpp -P resources.cmake
cmake_minimum_required(VERSION 3.20)

set(n "[ \t]*(-?[0-9]+)[ \t]*")
set(dialog_re "^[ \t]*([A-Za-z_][A-Za-z_0-9]*)[ \t]+DIALOG(EX)?[ \t]+${n},${n},${n},${n}$")
set(control_re
    "^[ \t]*CONTROL[ \t]+\"([^\"]*)\"[ \t]*,[ \t]*([^,]+),[ \t]*\"([^\"]*)\"[ \t]*,([^,]+),${n},${n},${n},${n}$")

file(STRINGS "${RC}" lines)
set(body "")
set(dialogs "")
set(in_dialog OFF)
set(count 0)
foreach(line IN LISTS lines)
    if(line MATCHES "${dialog_re}")
        set(name ${CMAKE_MATCH_1})
        set(geometry "${CMAKE_MATCH_3}, ${CMAKE_MATCH_4}, ${CMAKE_MATCH_5}, ${CMAKE_MATCH_6}")
        set(style "0")
        set(caption "")
        set(font_points 0)
        set(font "")
        set(controls "")
        set(control_count 0)
    elseif(line MATCHES "^[ \t]*STYLE[ \t]+(.+)$")
        string(STRIP "${CMAKE_MATCH_1}" style)
    elseif(line MATCHES "^[ \t]*CAPTION[ \t]+\"([^\"]*)\"")
        set(caption "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[ \t]*FONT[ \t]+([0-9]+)[ \t]*,[ \t]*\"([^\"]*)\"")
        set(font_points ${CMAKE_MATCH_1})
        set(font "${CMAKE_MATCH_2}")
    elseif(line MATCHES "^[ \t]*BEGIN[ \t]*$")
        set(in_dialog ON)
    elseif(in_dialog AND line MATCHES "${control_re}")
        string(STRIP "${CMAKE_MATCH_2}" id)
        string(STRIP "${CMAKE_MATCH_4}" control_style)
        string(APPEND controls
            "    {\"${CMAKE_MATCH_1}\", ${id}, \"${CMAKE_MATCH_3}\", ${control_style}, "
            "${CMAKE_MATCH_5}, ${CMAKE_MATCH_6}, ${CMAKE_MATCH_7}, ${CMAKE_MATCH_8}},\n")
        math(EXPR control_count "${control_count} + 1")
    elseif(in_dialog AND line MATCHES "^[ \t]*CONTROL")
        message(FATAL_ERROR "${RC}: cannot read this CONTROL statement:\n${line}")
    elseif(in_dialog AND line MATCHES "^[ \t]*END[ \t]*$")
        set(in_dialog OFF)
        string(APPEND body "const DialogControlTemplate controls_${count}[] = {\n${controls}};\n\n")
        string(APPEND dialogs
            "    {${name}, ${style}, ${geometry}, \"${caption}\", ${font_points}, \"${font}\", "
            "controls_${count}, ${control_count}},\n")
        math(EXPR count "${count} + 1")
    endif()
endforeach()
if(count EQUAL 0)
    message(FATAL_ERROR "${RC}: no DIALOG statement found")
endif()

get_filename_component(rc_name "${RC}" NAME)
set(text "// Made by resources.cmake from ${rc_name}; do not edit.\n")
string(APPEND text "#include \"keldra/dlg32.h\"\n#include \"platform/win32api.h\"\n\n")
string(APPEND text "namespace {\n\n${body}const DialogTemplate dialogs[] = {\n${dialogs}};\n\n")
string(APPEND text "}  // namespace\n\n")
string(APPEND text "HINSTANCE__ program_image = {dialogs, ${count}};\n")
file(WRITE "${OUT}.new" "${text}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
