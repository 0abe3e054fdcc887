#!/usr/bin/env python3
"""check_release.py - checks what a build installs and packages, and the stubs' size check,
each check a ctest test.

  check_release.py install  BUILD_DIR CMAKE VERSION SUFFIX
  check_release.py pages    BUILD_DIR GROFF VERSION
  check_release.py deb      BUILD_DIR CPACK VERSION DPKG_SHLIBDEPS DPKG_DEB FILE STRIPPED
  check_release.py lintian  BUILD_DIR CPACK LINTIAN
  check_release.py zip      BUILD_DIR CPACK VERSION
  check_release.py limit    CMAKE SCRIPT

SUFFIX is the programs' file name suffix (".exe" for the Windows build, "-" for none). STRIPPED
is ON where the build strips its stubs (a release build; with sanitizers it keeps them as
linked), OFF elsewhere; the tools are stripped by the package itself. Every
check works in a fresh temporary directory and leaves the build as it was. The Windows ZIP is
read with Python's zipfile only. A tool that CMake did not find arrives as NAME-NOTFOUND and
fails its check, naming the tool: scripts/setup.sh installs every one of them.
"""
import gzip
import os
import re
import subprocess
import sys
import tempfile
import zipfile

STUBS = ["keldra", "primer"]
TOOLS = ["squeeze", "mksfx", "mksetup", "wizrun"]
PAGES = STUBS + TOOLS
# What the native install puts besides the programs: the pages, compressed, and the package's
# copyright and changelog.
DOCUMENTS = (["share/man/man1/%s.1.gz" % p for p in PAGES] +
             ["share/doc/varnel-setup/copyright", "share/doc/varnel-setup/changelog.gz"])


def fail(message):
    print("FAILED: " + message, file=sys.stderr)
    sys.exit(1)


def run(argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        fail("%s exited with %d:\n%s%s" % (" ".join(argv), result.returncode, result.stdout,
                                            result.stderr))
    return result


def read(path):
    with open(path, "rb") as f:
        return f.read()


def expect_same_stubs(build, installed_bin, suffix):
    """The installed stubs are the built ones, byte for byte: still stripped and laid out."""
    for stub in STUBS:
        name = stub + suffix
        if read(os.path.join(installed_bin, name)) != read(os.path.join(build, "bin", name)):
            fail("the installed %s is not the one built (a strip of the install changed it?)"
                 % name)


def check_install(build, cmake, version, suffix):
    suffix = "" if suffix == "-" else suffix
    with tempfile.TemporaryDirectory() as prefix:
        run([cmake, "--install", build, "--prefix", prefix, "--strip"])
        found = sorted(os.path.relpath(os.path.join(top, f), prefix)
                       for top, _, files in os.walk(prefix) for f in files)
        wanted = sorted([os.path.join("bin", p + suffix) for p in STUBS + TOOLS] +
                        ([] if suffix else [os.path.normpath(d) for d in DOCUMENTS]))
        if found != wanted:
            fail("installed %s, not %s" % (found, wanted))
        expect_same_stubs(build, os.path.join(prefix, "bin"), suffix)
        if not suffix:
            for tool in TOOLS:
                out = run([os.path.join(prefix, "bin", tool), "--version"]).stdout
                if out != "%s (varnel_setup) %s\n" % (tool, version):
                    fail("%s --version printed %r" % (tool, out))


def require(*tools):
    for tool in tools:
        if tool.endswith("-NOTFOUND"):
            fail("%s is not installed (scripts/setup.sh installs it)"
                 % tool[:-len("-NOTFOUND")].lower().replace("_program", "").replace("_", "-"))


def check_pages(build, groff, version):
    require(groff)
    for page in PAGES:
        path = os.path.join(build, "man", page + ".1")
        result = subprocess.run([groff, "-man", "-Tutf8", "-ww", "-z", path],
                                capture_output=True, text=True)
        if result.returncode != 0 or result.stderr:
            fail("groff on %s: exit %d\n%s" % (page, result.returncode, result.stderr))
        text = " ".join(subprocess.run([groff, "-man", "-Tutf8", "-P-cbou", path],
                                       capture_output=True, text=True).stdout.split())
        if "NAME %s - " % page not in text:
            fail("%s.1 does not name %s in its NAME section" % (page, page))
        if "varnel_setup %s" % version not in text or "@VERSION@" in text:
            fail("%s.1 does not carry the version %s" % (page, version))


def cpack(build, tool, generator, work):
    run([tool, "--config", os.path.join(build, "CPackConfig.cmake"), "-G", generator, "-B",
         work])
    made = [f for f in os.listdir(work) if os.path.isfile(os.path.join(work, f))]
    if len(made) != 1:
        fail("cpack made %s, not one package" % made)
    return made[0]


def unpack(deb, tree):
    run(["dpkg-deb", "-x", deb, tree])
    return tree


def check_deb(build, tool, version, shlibdeps, dpkg_deb, file_tool, stripped):
    require(shlibdeps, dpkg_deb, file_tool)
    architecture = run(["dpkg", "--print-architecture"]).stdout.strip()
    with tempfile.TemporaryDirectory() as work:
        name = cpack(build, tool, "DEB", work)
        wanted_name = "varnel-setup_%s_%s.deb" % (version, architecture)
        if name != wanted_name:
            fail("the package is %s, not %s" % (name, wanted_name))
        deb = os.path.join(work, name)
        listed = run(["dpkg-deb", "-c", deb]).stdout
        files = sorted(line.split()[-1] for line in listed.splitlines()
                       if not line.startswith("d"))
        wanted = sorted(["./usr/bin/" + p for p in STUBS + TOOLS] +
                        ["./usr/" + d for d in DOCUMENTS])
        if files != wanted:
            fail("the package holds %s, not %s" % (files, wanted))
        fields = run(["dpkg-deb", "-f", deb, "Package", "Version", "Depends", "Maintainer"]).stdout
        for field in ("Package: varnel-setup\n", "Version: %s\n" % version, "libc6"):
            if field not in fields:
                fail("the package's control has no %r:\n%s" % (field, fields))
        if not re.search(r"^Maintainer: [^<\n]+ <[^@>\s]+@[^@>\s]+>$", fields, re.M):
            fail("the package's Maintainer gives no mail address:\n" + fields)
        tree = unpack(deb, os.path.join(work, "tree"))
        expect_same_stubs(build, os.path.join(tree, "usr", "bin"), "")
        # The tools go without their debug information, the stubs as built (stripped there in
        # a release build).
        for program in TOOLS + (STUBS if stripped == "ON" else []):
            kind = run([file_tool, "-b", os.path.join(tree, "usr", "bin", program)]).stdout
            if "ELF" not in kind or "not stripped" in kind or "stripped" not in kind:
                fail("the packaged %s is not a stripped program: %s" % (program, kind.strip()))
        with gzip.open(os.path.join(tree, "usr/share/doc/varnel-setup/changelog.gz"), "rt") as f:
            top = f.readline()
        if not top.startswith("varnel-setup (%s) " % version):
            fail("the changelog's latest entry is not for %s: %s" % (version, top.strip()))


def check_lintian(build, tool, lintian):
    """Debian's own check of the package finds no error (warnings and notes are shown)."""
    require(lintian)
    with tempfile.TemporaryDirectory() as work:
        deb = os.path.join(work, cpack(build, tool, "DEB", work))
        result = subprocess.run([lintian, "--fail-on", "error", "--tag-display-limit", "0", deb],
                                capture_output=True, text=True)
        print(result.stdout, end="")
        errors = [line for line in result.stdout.splitlines() if line.startswith("E: ")]
        if result.returncode != 0 or errors:
            fail("lintian exited with %d:\n%s%s" % (result.returncode, result.stdout,
                                                    result.stderr))


def check_zip(build, tool, version):
    with tempfile.TemporaryDirectory() as work:
        name = cpack(build, tool, "ZIP", work)
        top = "varnel-setup-%s-win32" % version
        if name != top + ".zip":
            fail("the package is %s, not %s.zip" % (name, top))
        with zipfile.ZipFile(os.path.join(work, name)) as archive:
            bad = archive.testzip()
            if bad is not None:
                fail("%s: the member %s is damaged" % (name, bad))
            files = sorted(n for n in archive.namelist() if not n.endswith("/"))
            wanted = sorted("%s/bin/%s.exe" % (top, p) for p in STUBS + TOOLS)
            if files != wanted:
                fail("the package holds %s, not %s" % (files, wanted))
            for stub in STUBS:
                packed = archive.read("%s/bin/%s.exe" % (top, stub))
                if packed != read(os.path.join(build, "bin", stub + ".exe")):
                    fail("the packed %s.exe is not the one built" % stub)


def check_limit(cmake, script):
    """The size check after linking a stub (cmake/size_limit.cmake) passes a program of its
    limit and fails on one a byte longer, which it removes so that the next build links it
    again."""
    with tempfile.TemporaryDirectory() as work:
        program = os.path.join(work, "stub")
        for size, passes in ((1000, True), (1001, False)):
            with open(program, "wb") as f:
                f.write(b"x" * size)
            result = subprocess.run([cmake, "-DPROGRAM=" + program, "-DLIMIT=1000", "-P",
                                     script], capture_output=True, text=True)
            if (result.returncode == 0) != passes or os.path.exists(program) != passes:
                fail("a program of %d bytes against a limit of 1000: exit %d, %s\n%s"
                     % (size, result.returncode,
                        "kept" if os.path.exists(program) else "removed", result.stderr))
            if not passes and "1 more than its limit of 1000" not in result.stderr:
                fail("the failure does not say by how much:\n" + result.stderr)


def main(argv):
    checks = {"install": check_install, "pages": check_pages, "deb": check_deb,
              "lintian": check_lintian, "zip": check_zip, "limit": check_limit}
    if len(argv) < 2 or argv[1] not in checks:
        print(__doc__, file=sys.stderr)
        return 2
    checks[argv[1]](*argv[2:])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
