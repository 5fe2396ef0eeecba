#!/usr/bin/env python3
"""Writes the credits text as a C++ source file, assembled from the Debian copyright files of the
packages the program is built with. No licence text lives in this repository: every author line and
licence text is read from the packages' own files at build time. Its own paragraphs are a line each,
which the About window wraps to its width; so are the paragraphs of the licence texts in the
packages' machine-readable copyright files, while other licence files keep their own line breaks.

    make_credits.py --deps-root DIR --upstream-deps DIR --web-site URL --output FILE [--windows-deps DIR]

The libraries both builds compile from upstream sources (.deps/upstream) read their licence files
from --upstream-deps. With --windows-deps (the Windows build's .deps/windows), the credits of the
Windows app: the libraries only it compiles from upstream sources read theirs from that folder, and
the statically linked compiler runtimes come from the mingw-w64 packages.
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys

# Narrower than the About window at its opening size, so a rule never runs past its right edge.
RULE = "-" * 40
# Between the words before a checksum, which the About window then never parts: where the checksum
# (too long to share a line) starts a line of its own, its label ends the line above.
NBSP = "\u00a0"

# What each entry is and where the program uses it; the rest comes from the package.
# select: the Files pattern of a machine-readable copyright file whose holders and licence apply,
# or (start, end) lines that cut the relevant part out of a free-form one, whose author and licence
# name are then given here.
ENTRIES = [
    dict(name="Dear ImGui", package="libimgui-dev", select="*",
         what="The immediate-mode user-interface toolkit the whole window is drawn with, with its GLFW "
              "and OpenGL 3 back ends.",
         used="the Linux app (the window and everything in it)"),
    dict(name="stb (as contained in Dear ImGui)", package="libimgui-dev", select="imstb_*.h",
         what="Sean Barrett's single-file libraries for font rasterising, rectangle packing and text "
              "editing, as Dear ImGui contains them.",
         used="the Linux app (text drawing and editing)"),
    dict(name="GLFW", package="libglfw3", select="*",
         what="The library that opens the window and its OpenGL context and reads the mouse and keyboard.",
         used="the Linux app (the window)"),
    dict(name="miniaudio", package="libminiaudio-dev", select="*",
         what="The audio library that lists the devices and runs the microphones and the output.",
         used="the Linux app (all audio input and output)"),
    dict(name="nlohmann/json", package="nlohmann-json3-dev", select="*",
         what="JSON for Modern C++, which reads and writes the settings file.",
         used="the Linux app (the settings file)"),
    dict(name="RNNoise", tree="rnnoise-0.2", file="COPYING", upstream="RNNoise v0.2",
         author="Jean-Marc Valin; Amazon; Mozilla; Xiph.Org Foundation; Mark Borgerding",
         licence_name="BSD-3-Clause",
         what="The neural-network noise suppressor that cleans every mic and tells who is talking.",
         used="the Linux app (noise removal and voice detection)"),
    dict(name="RNNoise's default model", package="librnnoise0", select="*",
         what="The trained weights of RNNoise's default model, taken from Debian's build of the library.",
         used="the Linux app (noise removal and voice detection)"),
    dict(name="Inter", package="fonts-inter", select="*",
         what="The Inter typeface, Regular and SemiBold, compiled into the program.",
         used="the Linux app (all text)",
         # Debian 12 has no common-licenses/OFL-1.1, which the font's copyright file points to; the
         # same licence text as Debian ships it in another package's copyright file serves instead.
         licence_from=("librsvg2-2", "OFL-1.1")),
    dict(name="libcurl", package="libcurl4", select="*",
         what="The URL transfer library that sends the daily usage ping.",
         used="the Linux app (the usage ping)"),
    dict(name="Fontconfig", package="libfontconfig1",
         select=("Copyright:", None), author="Keith Packard", licence_name="the Fontconfig licence (MIT style)",
         what="The font configuration library that finds installed fonts for device names in other "
              "scripts.",
         used="the Linux app (fallback fonts)"),
    dict(name="The compiler's runtime libraries (libstdc++, libgcc)", package="libstdc++6",
         select=("The following runtime libraries are licensed", "libquadmath/"),
         author="Free Software Foundation, Inc.",
         licence_name="GPL-3+ with the GCC Runtime Library Exception 3.1",
         what="The C++ standard library and the compiler's support library that every C++ program built "
              "with GCC uses.",
         used="the Linux app (the whole program)"),
]

# The Windows app. Entries with `tree` were compiled from upstream sources unpacked into the Windows
# dependencies folder: their licence is the `file` there (or the part of it between the `cut` lines).
WINDOWS_ENTRIES = [
    dict(name="Dear ImGui", tree="imgui-1.92.2b", file="LICENSE.txt", upstream="Dear ImGui v1.92.2b",
         author="Omar Cornut", licence_name="MIT",
         what="The immediate-mode user-interface toolkit the whole window is drawn with, with its GLFW "
              "and OpenGL 3 back ends.",
         used="the Windows app (the window and everything in it)"),
    dict(name="stb (as contained in Dear ImGui)", tree="imgui-1.92.2b", file="imstb_truetype.h",
         cut=("ALTERNATIVE A - MIT License", "*/"), upstream="Dear ImGui v1.92.2b",
         author="Sean Barrett", licence_name="MIT or public domain",
         what="Sean Barrett's single-file libraries for font rasterising, rectangle packing and text "
              "editing, as Dear ImGui contains them.",
         used="the Windows app (text drawing and editing)"),
    dict(name="GLFW", tree="glfw-3.4", file="LICENSE.md", upstream="GLFW 3.4",
         author="Marcus Geelnard; Camilla Löwy", licence_name="zlib",
         what="The library that opens the window and its OpenGL context and reads the mouse and keyboard.",
         used="the Windows app (the window)"),
    dict(name="miniaudio", package="libminiaudio-dev", select="*",
         what="The audio library that lists the devices and runs the microphones and the output.",
         used="the Windows app (all audio input and output)"),
    dict(name="nlohmann/json", package="nlohmann-json3-dev", select="*",
         what="JSON for Modern C++, which reads and writes the settings file.",
         used="the Windows app (the settings file)"),
    dict(name="RNNoise", tree="rnnoise-0.2", file="COPYING", upstream="RNNoise v0.2",
         author="Jean-Marc Valin; Amazon; Mozilla; Xiph.Org Foundation; Mark Borgerding",
         licence_name="BSD-3-Clause",
         what="The neural-network noise suppressor that cleans every mic and tells who is talking.",
         used="the Windows app (noise removal and voice detection)"),
    dict(name="RNNoise's default model", package="librnnoise0", select="*",
         what="The trained weights of RNNoise's default model, taken from Debian's build of the library.",
         used="the Windows app (noise removal and voice detection)"),
    dict(name="Inter", package="fonts-inter", select="*",
         what="The Inter typeface, Regular and SemiBold, compiled into the program.",
         used="the Windows app (all text)",
         licence_from=("librsvg2-2", "OFL-1.1")),
    dict(name="The compiler's runtime libraries (libstdc++, libgcc)", package="gcc-mingw-w64-base",
         select=("The following runtime libraries are licensed", "libquadmath/"),
         author="Free Software Foundation, Inc.",
         licence_name="GPL-3+ with the GCC Runtime Library Exception 3.1",
         what="The C++ standard library and the compiler's support library, linked into the program.",
         used="the Windows app (the whole program)"),
    dict(name="mingw-w64 runtime", package="mingw-w64-x86-64-dev", select="*",
         what="The start-up code and C runtime glue that every program built with mingw-w64 contains.",
         used="the Windows app (the whole program)"),
    dict(name="winpthreads", package="mingw-w64-x86-64-dev", select="mingw-w64-libraries/winpthreads/*",
         what="The POSIX threads library of mingw-w64, under the C++ standard library's threads and locks.",
         used="the Windows app (the whole program)"),
]

INTRO = (
    "Corvane is built from the software of the other makers listed below. Each entry gives what it is, "
    "who made it, the exact source it was taken from, its licence and where Corvane uses it. The full "
    "licence texts follow at the end, under \"License texts\". \"The Linux app\" means the program you "
    "are running; \"the web site\" means the product's web site."
)
WINDOWS_INTRO = INTRO.replace("The Linux app", "The Windows app")
WINDOWS_CABLE = (
    "Corvane sends its mix to VB-Cable, a virtual audio cable from VB-Audio that the user installs; "
    "its playback side receives the mix and call and streaming apps pick its other side, \"CABLE "
    "Output\", as their microphone. VB-Cable is not part of Corvane. The automatic mixing follows the "
    "gain-sharing method, whose US patent has expired."
)
CABLE = (
    "Corvane sends its mix to a virtual cable, a playback device \"CABLE Input\" whose other side, "
    "\"CABLE Output\", call and streaming apps pick as their microphone. The cable is made by the sound "
    "server's own modules (module-null-sink and module-remap-source) and is not part of Corvane. The "
    "automatic mixing follows the gain-sharing method, whose US patent has expired."
)


def doc_file(package, roots, required=True):
    for root in roots:
        path = os.path.join(root, "usr/share/doc", package, "copyright")
        if os.path.exists(path):
            return root, path
    if required:
        sys.exit(f"make_credits: no copyright file for {package} under {', '.join(roots)}")
    return None, None


def version_and_hash(package, root, deps_root):
    """The package's version and, where its archive is at hand or apt knows it, the archive's SHA-256."""
    if root == deps_root:
        stamp = os.path.join(deps_root, ".complete")
        versions = dict(line.strip().split("=", 1) for line in open(stamp) if "=" in line)
        version = versions.get(package, "")
        debs = os.path.join(os.path.dirname(deps_root), "debs")
        for name in sorted(os.listdir(debs)) if os.path.isdir(debs) else []:
            if name.startswith(package + "_"):
                with open(os.path.join(debs, name), "rb") as deb:
                    return version, hashlib.sha256(deb.read()).hexdigest()
        return version, ""
    version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True,
                             text=True).stdout.strip()
    shown = subprocess.run(["apt-cache", "show", f"{package}={version}"], capture_output=True, text=True).stdout
    match = re.search(r"^SHA256: (\w+)", shown, re.M)
    return version, match.group(1) if match else ""


def paragraphs(path):
    """The stanzas of a machine-readable copyright file, as dicts of field -> (first line, body lines)."""
    text = open(path, encoding="utf-8").read()
    result = []
    for block in re.split(r"\n\s*\n(?=\S)", text):
        fields, current = {}, None
        for line in block.splitlines():
            if line and not line[0].isspace() and ":" in line:
                key, value = line.split(":", 1)
                current = key.strip()
                fields[current] = [value.strip(), []]
            elif current:
                fields[current][1].append(line)
        result.append(fields)
    return result


def body_text(lines):
    """Continuation lines of a field as the copyright format reads them: " ." is an empty line, lines
    with one leading space are a paragraph's text (joined into one line, which the About window wraps
    to its width), and a line with more is shown as it stands, less that one space."""
    out, in_paragraph = [], False
    for line in lines:
        line = (line[1:] if line.startswith(" ") else line).rstrip()
        if line.strip() == ".":
            out.append("")
            in_paragraph = False
        elif line.startswith(" ") or not line:
            out.append(line)
            in_paragraph = False
        elif in_paragraph:
            out[-1] += " " + line
        else:
            out.append(line)
            in_paragraph = True
    return "\n".join(out).strip("\n")


def matches(files_field, pattern):
    first, more = files_field
    return pattern in (first.split() + " ".join(more).split())


def licence_text(stanzas, name):
    for stanza in stanzas:
        if "Files" not in stanza and "License" in stanza and stanza["License"][0] == name and stanza["License"][1]:
            return body_text(stanza["License"][1])
    for stanza in stanzas:
        if "License" in stanza and stanza["License"][0] == name and stanza["License"][1]:
            return body_text(stanza["License"][1])
    return ""


def from_machine_readable(path, pattern):
    stanzas = paragraphs(path)
    header = stanzas[0]
    source = header.get("Source", [""])[0]
    for stanza in stanzas:
        if "Files" in stanza and matches(stanza["Files"], pattern):
            holders = [stanza["Copyright"][0]] + [l.strip() for l in stanza["Copyright"][1]]
            holders = [h for h in holders if h and h != "."]
            name = stanza["License"][0]
            texts = [t for t in (licence_text(stanzas, part) for part in re.split(r" or | and ", name)) if t]
            return source, "; ".join(holders), name, "\n\n".join(texts)
    sys.exit(f"make_credits: no Files: {pattern} stanza in {path}")


def from_free_form(path, start, end):
    lines = open(path, encoding="utf-8").read().splitlines()
    first = next(i for i, l in enumerate(lines) if l.startswith(start))
    last = next((i for i, l in enumerate(lines) if i > first and end and l.startswith(end)), len(lines))
    return "", "", "", "\n".join(lines[first:last]).strip("\n")


def paragraph(text, indent=""):
    """One line: the About window wraps it to its own width, and its indent to the lines it makes."""
    return indent + text


def framed(title):
    return f"{RULE}\n{title}\n{RULE}"


def from_upstream_tree(entry, folders):
    """Source, holders, licence name and text of a library compiled from an unpacked upstream tree."""
    trees = [os.path.join(folder, entry["tree"]) for folder in folders if folder]
    tree = next((t for t in trees if os.path.exists(os.path.join(t, ".complete"))), trees[0])
    path = os.path.join(tree, entry["file"])
    if not os.path.exists(path):
        sys.exit(f"make_credits: no {path}: run scripts/setup.sh (windows)")
    if "cut" in entry:
        text = from_free_form(path, *entry["cut"])[3]
    else:
        text = open(path, encoding="utf-8").read().strip("\n")
    # The setup notes each tarball's SHA-256 in the tree's .complete.
    stamp = open(os.path.join(tree, ".complete"), encoding="utf-8").read().split()
    where = f"upstream {entry['upstream']}, {entry['tree']}.tar.gz"
    if stamp:
        where += f",{NBSP}SHA-256 {stamp[0]}"
    # The set-up notes the SHA-256s of the changes it applied (scripts/patches) in .patches.
    patches_file = os.path.join(tree, ".patches")
    if os.path.exists(patches_file) and open(patches_file, encoding="utf-8").read().strip():
        where += ", with Corvane's changes"
    return where, entry["author"], entry["licence_name"], text


def assemble(deps_root, web_site, upstream_deps, windows_deps=None):
    roots = [deps_root, "/"]
    title = "Corvane: credits" + (f" ({web_site})" if web_site else "")
    intro, cable, entries = (WINDOWS_INTRO, WINDOWS_CABLE, WINDOWS_ENTRIES) if windows_deps else (INTRO, CABLE, ENTRIES)
    out = [title, "", paragraph(intro), "", paragraph(cable), ""]
    licences = []
    for number, entry in enumerate(entries, 1):
        if "tree" in entry:
            where, holders, name, text = from_upstream_tree(entry, [upstream_deps, windows_deps])
            licence_title = f"{entry['name']}: {name}"
            out += entry_lines(number, entry, holders, where, name, licence_title)
            licences.append((licence_title, text))
            continue
        root, path = doc_file(entry["package"], roots)
        version, sha = version_and_hash(entry["package"], root, deps_root)
        if isinstance(entry["select"], tuple):
            source, holders, name, text = from_free_form(path, *entry["select"])
        else:
            source, holders, name, text = from_machine_readable(path, entry["select"])
        name = entry.get("licence_name", name)
        holders = entry.get("author", holders)
        if "licence_from" in entry:
            _, other = doc_file(entry["licence_from"][0], roots, required=False)
            if other:
                text = licence_text(paragraphs(other), entry["licence_from"][1]) or text
        licence_title = f"{entry['name']}: {name}"
        where = f"Debian package {entry['package']} {version}"
        if sha:
            where += f", archive{NBSP}SHA-256 {sha}"
        out += entry_lines(number, entry, holders, f"{source + '; ' if source else ''}{where}", name, licence_title)
        licences.append((licence_title, text))
    out += ["License texts", "=" * len("License texts"), ""]
    for licence_title, text in licences:
        out += [framed(licence_title), "", text, ""]
    return "\n".join(out) + "\n"


def entry_lines(number, entry, holders, where, name, licence_title):
    return [f"{number}. {entry['name']}",
            paragraph(f"What: {entry['what']}", "   "),
            paragraph(f"Author: {holders}", "   "),
            paragraph(f"Source: {where}", "   "),
            paragraph(f"License: {name}. Full text below under \"{licence_title}\".", "   "),
            paragraph(f"Used in: {entry['used']}", "   "),
            ""]


def cpp_source(text):
    lines = ["// Generated by scripts/make_credits.py from the packages' copyright files. Do not edit.",
             '#include "credits.h"', "", "const char kCreditsText[] ="]
    for line in text.splitlines(keepends=True):
        escaped = line.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\t", "\\t")
        lines.append(f'    "{escaped}"')
    lines[-1] += ";"
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deps-root", required=True)
    parser.add_argument("--web-site", default="")
    parser.add_argument("--output", required=True)
    parser.add_argument("--upstream-deps", required=True, help="the upstream sources both builds compile")
    parser.add_argument("--windows-deps", help="the Windows build's upstream sources: the Windows app's credits")
    parser.add_argument("--text", action="store_true", help="write the plain text instead")
    args = parser.parse_args()
    text = assemble(os.path.abspath(args.deps_root), args.web_site, args.upstream_deps, args.windows_deps)
    with open(args.output, "w", encoding="utf-8") as out:
        out.write(text if args.text else cpp_source(text))


if __name__ == "__main__":
    main()
