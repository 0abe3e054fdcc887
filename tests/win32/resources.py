#!/usr/bin/env python3
"""resources.py - the manifest and version resource of every program of the Windows build that
ships, read from the program files as the loader finds them, and the icons of the two stubs
(primer.exe's is MAINICON, which the forms take for their windows).

  resources.py VERSION PRODUCT BIN_DIR PROGRAM...

Each manifest must ask for no elevation (asInvoker), name every version from Vista to 11 as
supported, make the program DPI-aware, and hold nothing that the loader of Windows XP refuses:
XP rejects an element it does not know in the urn:schemas-microsoft-com:asm.v1 namespace (the
program then does not start at all), XP SP2 restarts on an element that declares one namespace
twice, and XP reads a manifest without a byte-order mark, with an assemblyIdentity whose
version has four numbers. Each version resource gives VERSION in its fixed part and in its
strings, the program's file name and PRODUCT.
"""
import struct
import sys
import xml.dom.minidom
import xml.parsers.expat

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
WINDOWS_SETTINGS = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
XMLNS = "http://www.w3.org/2000/xmlns/"
# The elements of the asm.v1 namespace that the manifests use and Windows XP's loader knows.
XP_ASM_V1 = {"assembly", "assemblyIdentity", "description"}
# Vista, 7, 8, 8.1, and 10 and 11 (XP has no Id: it reads no compatibility section).
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}
RT_ICON_GROUP = 14
RT_VERSION = 16
RT_MANIFEST = 24

failures = []


def fail(program, message):
    failures.append("%s: %s" % (program, message))


def resources(path):
    """The resources of a 32-bit PE file: {(type, name): bytes}, the first language of each;
    types and names are numbers or strings."""
    with open(path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections_count = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x10B:
        raise ValueError("not a 32-bit program")
    resource_rva = struct.unpack_from("<I", data, optional + 96 + 2 * 8)[0]
    sections = []
    for i in range(sections_count):
        _, virtual_size, address, raw_size, raw = struct.unpack_from(
            "<8sIIII", data, optional + optional_size + 40 * i)
        sections.append((address, max(virtual_size, raw_size), raw))

    def offset(rva):
        for address, size, raw in sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise ValueError("address %#x lies in no section" % rva)

    if resource_rva == 0:
        return {}
    base = offset(resource_rva)

    def name_of(entry):
        if entry & 0x80000000 == 0:
            return entry
        at = base + (entry & 0x7FFFFFFF)
        length = struct.unpack_from("<H", data, at)[0]
        return data[at + 2:at + 2 + 2 * length].decode("utf-16-le")

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, directory + 12)
        for i in range(named + numbered):
            yield struct.unpack_from("<II", data, directory + 16 + 8 * i)

    found = {}
    for type_entry, names in entries(base):
        for name_entry, languages in entries(base + (names & 0x7FFFFFFF)):
            for _, leaf in entries(base + (languages & 0x7FFFFFFF)):
                rva, size = struct.unpack_from("<II", data, base + leaf)
                key = (name_of(type_entry), name_of(name_entry))
                found.setdefault(key, data[offset(rva):offset(rva) + size])
    return found


def version_nodes(block, at=0):
    """The nodes of a VERSIONINFO block from at: (key, value, children) each."""
    length, value_length, kind = struct.unpack_from("<HHH", block, at)
    end = at + length
    key_end = at + 6
    while block[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = block[at + 6:key_end].decode("utf-16-le")
    cursor = (key_end + 2 + 3) & ~3
    size = value_length * 2 if kind == 1 else value_length
    value = block[cursor:cursor + size]
    cursor = (cursor + size + 3) & ~3
    children = []
    while cursor < end:
        child, cursor = version_nodes(block, cursor)
        children.append(child)
    return (key, value, children), (end + 3) & ~3


def check_version(program, block, version, product):
    (key, fixed, children), _ = version_nodes(block)
    if key != "VS_VERSION_INFO" or len(fixed) != 52:
        return fail(program, "the version resource is no VS_VERSION_INFO")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    numbers = [int(n) for n in version.split(".")] + [0]
    wanted = ((numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3])
    if signature != 0xFEEF04BD:
        fail(program, "the fixed version information has no signature")
    if (file_ms, file_ls) != wanted or (product_ms, product_ls) != wanted:
        fail(program, "the fixed file and product versions are not %s.0" % version)
    strings = {}
    for child_key, _, tables in children:
        if child_key == "StringFileInfo":
            for _, _, values in tables:
                for name, value, _ in values:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    expected = {
        "FileVersion": version,
        "ProductVersion": version,
        "ProductName": product,
        "InternalName": program[:-4],
        "OriginalFilename": program,
    }
    for name, value in expected.items():
        if strings.get(name) != value:
            fail(program, "its version string %s is %r, not %r" % (name, strings.get(name), value))
    if not strings.get("FileDescription"):
        fail(program, "its version resource says nothing of what it is (FileDescription)")


def check_manifest(program, text, version):
    if not text.startswith(b"<?xml"):
        fail(program, "the manifest does not begin with its XML declaration (a byte-order mark?)")
    try:
        document = xml.dom.minidom.parseString(text.decode("utf-8"))
    except (UnicodeDecodeError, xml.parsers.expat.ExpatError) as error:
        return fail(program, "the manifest is no UTF-8 XML: %s" % error)
    root = document.documentElement
    if root.namespaceURI != ASM_V1 or root.localName != "assembly":
        fail(program, "the manifest's root is not an assembly of %s" % ASM_V1)
    if root.getAttribute("manifestVersion") != "1.0":
        fail(program, "the manifest's manifestVersion is not 1.0")
    elements = [root] + list(root.getElementsByTagNameNS("*", "*"))
    for element in elements:
        if element.namespaceURI == ASM_V1 and element.localName not in XP_ASM_V1:
            fail(program, "<%s> in %s: Windows XP does not start a program whose manifest has "
                 "it" % (element.localName, ASM_V1))
        declared = [element.attributes.item(i).value for i in range(element.attributes.length)
                    if element.attributes.item(i).namespaceURI == XMLNS]
        if len(declared) != len(set(declared)):
            fail(program, "<%s> declares a namespace twice, which restarts Windows XP SP2"
                 % element.localName)

    def only(namespace, name):
        found = root.getElementsByTagNameNS(namespace, name)
        if len(found) != 1:
            fail(program, "the manifest has %d <%s> in %s, not one" % (len(found), name, namespace))
            return None
        return found[0]

    identity = only(ASM_V1, "assemblyIdentity")
    if identity is not None:
        if identity.getAttribute("type") != "win32" or not identity.getAttribute("name"):
            fail(program, "its assemblyIdentity is not a named win32 one")
        if identity.getAttribute("version") != version + ".0":
            fail(program, "its assemblyIdentity's version is not %s.0" % version)
        if identity.getAttribute("processorArchitecture") != "x86":
            fail(program, "its assemblyIdentity is not for x86")
    level = only(ASM_V3, "requestedExecutionLevel")
    if level is not None and (level.getAttribute("level"), level.getAttribute("uiAccess")) != (
            "asInvoker", "false"):
        fail(program, "it does not ask to run as its invoker (asInvoker, no uiAccess)")
    if level is not None and (level.parentNode.parentNode.parentNode.localName != "trustInfo"):
        fail(program, "its requestedExecutionLevel is not in trustInfo/security/requestedPrivileges")
    supported = {e.getAttribute("Id") for e in root.getElementsByTagNameNS(COMPATIBILITY,
                                                                           "supportedOS")}
    if supported != SUPPORTED_OS:
        fail(program, "its supportedOS list is %s, not Vista to 11" % sorted(supported))
    dpi = only(WINDOWS_SETTINGS, "dpiAware")
    if dpi is not None and (dpi.firstChild is None or dpi.firstChild.data.strip() != "true"):
        fail(program, "it is not DPI-aware")


def main():
    if len(sys.argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    version, product, bin_dir = sys.argv[1:4]
    for program in sys.argv[4:]:
        try:
            found = resources(bin_dir + "/" + program)
        except (OSError, ValueError, struct.error) as error:
            fail(program, "cannot read its resources: %s" % error)
            continue
        manifest = found.get((RT_MANIFEST, 1))
        if manifest is None:
            fail(program, "it carries no manifest (resource 1 of type 24)")
        else:
            check_manifest(program, manifest, version)
        block = found.get((RT_VERSION, 1))
        if block is None:
            fail(program, "it carries no version resource")
        else:
            check_version(program, block, version, product)
        icons = [name for kind, name in found if kind == RT_ICON_GROUP]
        if program == "keldra.exe" and not icons:
            fail(program, "it carries no icon")
        # The icon that Explorer shows, and that the forms' window class takes.
        if program == "primer.exe" and icons != ["MAINICON"]:
            fail(program, "its icons are %s, not MAINICON alone" % icons)
    for failure in failures:
        print("FAILED: " + failure, file=sys.stderr)
    if not failures:
        print("checked %s" % ", ".join(sys.argv[4:]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
