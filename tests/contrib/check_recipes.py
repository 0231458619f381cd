#!/usr/bin/env python3
"""The packaging recipes of contrib/ against what the build installs.

Installs each install component into a DESTDIR of its own (prefix /usr),
then checks, for the Yocto recipe and the Buildroot package alike:
  - every pattern a recipe names matches an installed file;
  - every installed file is named, in the package of its own component
    (Yocto: the first package in PACKAGES whose FILES match, as BitBake
    assigns them);
and for the tree itself that a plain install is exactly the union of the
components (an install rule without a component would be left out of
every package) and installs no example program, and that the CMake package
loads from runtime and devel alone (a target of the standin component in
the devel export set would name a file that is not there) and finds the
stand-ins exactly when their component is installed.

check_recipes.py CMAKE BUILD_DIR CONTRIB_DIR WORK_DIR VERSION CROSS LIBDIR
  CROSS   ON for a cross build: the package is then loaded by a cross build
          with its own installed toolchain file, the install as its root.
  LIBDIR  the build's CMAKE_INSTALL_LIBDIR: the recipes name their library
          directory, /usr/lib, and a build that installs into another (a
          Debian build's lib/<multiarch>) is read as if it were that one.
"""
import fnmatch
import os
import re
import shutil
import subprocess
import sys

# The project's components, and the package of each in each recipe.
COMPONENTS = ["runtime", "devel", "standin", "tools"]
# (Yocto splits the stand-ins' libraries from their development files, as
# its dev-so check asks.)
YOCTO_PACKAGES = {"runtime": ["${PN}"], "devel": ["${PN}-dev"],
                  "standin": ["${PN}-standin", "${PN}-standin-dev"], "tools": ["${PN}-tools"]}
BUILDROOT_VARIABLE = {c: "SNMPD_CLIENT_%s_FILES" % c.upper() for c in COMPONENTS}
# BitBake's own variables as a recipe for this tree sees them.
YOCTO_DIRS = {"libdir": "/usr/lib", "includedir": "/usr/include", "bindir": "/usr/bin",
              "datadir": "/usr/share", "libexecdir": "/usr/libexec", "sysconfdir": "/etc",
              "systemd_user_unitdir": "/usr/lib/systemd/user",
              "mandir": "/usr/share/man", "docdir": "/usr/share/doc",
              # The recipe installs the Python package there; the check's
              # own install keeps the project's default.
              "PYTHON_SITEPACKAGES_DIR": "/usr/lib/python3/dist-packages"}

failures = []
# The build's library directory below /usr, as the recipes' /usr/lib.
library_dir = "/usr/lib"


def fail(message):
    failures.append(message)


def install(cmake, build, root, component=None):
    shutil.rmtree(root, ignore_errors=True)
    command = [cmake, "--install", build, "--prefix", "/usr"]
    if component:
        command += ["--component", component]
    env = dict(os.environ, DESTDIR=root)
    result = subprocess.run(command, env=env, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("install of %s failed:\n%s%s" % (component or "everything", result.stdout, result.stderr))
    files = set()
    for top, dirs, names in os.walk(root):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(top, d))]:
            path = "/" + os.path.relpath(os.path.join(top, name), root)
            if path.startswith(library_dir + "/"):
                path = "/usr/lib/" + path[len(library_dir) + 1:]
            files.add(path)
    return files


def on_disk(root, path):
    # The installed file of a path as the recipes name it.
    if path.startswith("/usr/lib/") and library_dir != "/usr/lib":
        real = library_dir + path[len("/usr/lib"):]
        if os.path.lexists(root + real):
            return root + real
    return root + path


def matches(pattern, path):
    # A pattern names a file, or a directory and everything below it.
    return fnmatch.fnmatchcase(path, pattern) or path.startswith(pattern.rstrip("/") + "/")


def joined_lines(text):
    return re.sub(r"\\\n", " ", text)


def yocto_packages(recipe):
    text = joined_lines(open(recipe).read())
    def expand(value):
        for name, path in YOCTO_DIRS.items():
            value = value.replace("${%s}" % name, path)
        return value
    prepended = re.search(r'^PACKAGES =\+ "([^"]*)"', text, re.M)
    order = (prepended.group(1).split() if prepended else []) + ["${PN}-dev", "${PN}"]
    files = {}
    for package, value in re.findall(r'^FILES:(\S+) = "([^"]*)"', text, re.M):
        files[package] = [expand(p) for p in value.split()]
    return order, files


def insane_skips(recipe):
    """{check: [package]} of the recipe's INSANE_SKIP lines; each must have
    its reason in a comment right above it."""
    skipped = {}
    lines = open(recipe).read().splitlines()
    for i, line in enumerate(lines):
        found = re.match(r'^INSANE_SKIP:(\S+) \+?= "([^"]*)"', line)
        if not found:
            continue
        if i == 0 or not lines[i - 1].startswith("#"):
            fail("yocto: %s has no reason in a comment above it" % line)
        for check in found.group(2).split():
            skipped.setdefault(check, []).append(found.group(1))
    return skipped


def buildroot_lists(makefile):
    text = joined_lines(open(makefile).read())
    lists = {}
    for component, variable in BUILDROOT_VARIABLE.items():
        found = re.search(r"^%s =(.*)$" % variable, text, re.M)
        if not found:
            fail("%s: no %s" % (makefile, variable))
            continue
        lists[component] = ["/" + p for p in found.group(1).split()]
    return lists


SPLIT_PROJECT = """cmake_minimum_required(VERSION 3.25)
project(split_check C)
find_package(snmpd_client CONFIG REQUIRED OPTIONAL_COMPONENTS standin)
if(NOT TARGET snmpd_client::snmpd_client)
  message(FATAL_ERROR "no snmpd_client::snmpd_client")
endif()
message(STATUS "standin found: ${snmpd_client_standin_FOUND}")
# The stand-in component's targets come together: the transports and the
# transport's declarations alone.
foreach(t mts_standin mts_socket mts_transport)
  if(snmpd_client_standin_FOUND AND NOT TARGET snmpd_client::${t})
    message(FATAL_ERROR "the standin component without snmpd_client::${t}")
  endif()
endforeach()
if(snmpd_client_standin_FOUND)
  get_target_property(dirs snmpd_client::mts_transport INTERFACE_INCLUDE_DIRECTORIES)
  if(NOT EXISTS "${dirs}/mts_transport.h")
    message(FATAL_ERROR "snmpd_client::mts_transport: no mts_transport.h in ${dirs}")
  endif()
endif()
"""


def check_package_split(cmake, work, cross):
    # The CMake package of a split install: with runtime and devel alone it
    # loads (no imported target names a file of another component), and it
    # finds the stand-ins exactly when the standin component is there.
    source = os.path.join(work, "split-project")
    os.makedirs(source, exist_ok=True)
    with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
        f.write(SPLIT_PROJECT)
    for components, standin in ((["runtime", "devel"], "FALSE"), (["runtime", "devel", "standin"], "TRUE")):
        root = os.path.join(work, "split-" + "-".join(components))
        shutil.rmtree(root, ignore_errors=True)
        for c in components:
            if os.path.isdir(os.path.join(work, c)):
                shutil.copytree(os.path.join(work, c), root, symlinks=True, dirs_exist_ok=True)
        build = root + "-build"
        shutil.rmtree(build, ignore_errors=True)
        env = {k: v for k, v in os.environ.items() if k not in ("CC", "CXX", "CMAKE_PREFIX_PATH")}
        if cross:
            where = ["-DCMAKE_TOOLCHAIN_FILE=" + root + "/usr/lib/cmake/snmpd_client/powerpc-linux-gnu.cmake",
                     "-DCMAKE_FIND_ROOT_PATH=" + root]
        else:
            where = ["-DCMAKE_PREFIX_PATH=" + root + "/usr"]
        result = subprocess.run([cmake, "-S", source, "-B", build] + where,
                                capture_output=True, text=True, env=env)
        if result.returncode != 0:
            fail("the CMake package of %s alone does not load:\n%s%s"
                 % (" + ".join(components), result.stdout, result.stderr))
        elif "standin found: %s" % standin not in result.stdout:
            fail("the CMake package of %s: stand-ins found is not %s" % (" + ".join(components), standin))


def main():
    global library_dir
    cmake, build, contrib, work, version, cross, libdir = sys.argv[1:8]
    library_dir = "/usr/" + libdir.strip("/")
    installed = {c: install(cmake, build, os.path.join(work, c), c) for c in COMPONENTS}
    everything = install(cmake, build, os.path.join(work, "all"))
    owner = {}
    for component, files in installed.items():
        for f in files:
            if f in owner:
                fail("%s is installed by both %s and %s" % (f, owner[f], component))
            owner[f] = component
    for f in sorted(everything - set(owner)):
        fail("%s is installed without one of the components %s" % (f, ", ".join(COMPONENTS)))
    for f in sorted(everything):
        if f.startswith("/usr/bin/") and owner.get(f) != "tools":
            fail("a plain install installs the program %s" % f)

    examples = install(cmake, build, os.path.join(work, "examples"), "examples")
    for f in sorted(examples):
        if not f.startswith("/usr/bin/"):
            fail("the examples component installs %s" % f)

    check_package_split(cmake, work, cross.upper() in ("ON", "TRUE", "1", "YES"))

    # Yocto: BitBake gives each file to the first package whose FILES match.
    layer = os.path.join(contrib, "yocto", "meta-snmpd-client")
    recipe = os.path.join(layer, "recipes-support", "snmpd-client", "snmpd-client_%s.bb" % version)
    layer_conf = os.path.join(layer, "conf", "layer.conf")
    if not os.path.exists(layer_conf) or not re.search(
            r'^LAYERSERIES_COMPAT_snmpd-client = "[a-z ]+"$', open(layer_conf).read(), re.M):
        fail("yocto: %s names no release (LAYERSERIES_COMPAT_snmpd-client)" % layer_conf)
    if not os.path.exists(recipe):
        fail("no Yocto recipe for version %s: %s" % (version, recipe))
    else:
        order, files = yocto_packages(recipe)
        skipped = insane_skips(recipe)
        for component, packages in YOCTO_PACKAGES.items():
            for package in packages:
                if package not in files:
                    fail("yocto: no FILES:%s" % package)
        for package, patterns in files.items():
            for pattern in patterns:
                if not any(matches(pattern, f) for f in everything):
                    fail("yocto: FILES:%s names %s, which is not installed" % (package, pattern))
        for f in sorted(everything):
            got = next((p for p in order if any(matches(q, f) for q in files.get(p, []))), None)
            want = YOCTO_PACKAGES.get(owner.get(f), [])
            if got not in want:
                fail("yocto: %s (component %s) goes to %s, not %s" % (f, owner.get(f), got, " or ".join(want)))
            # BitBake's dev-so check: a .so link symlink belongs in a -dev package.
            if got and f.endswith(".so") and os.path.islink(on_disk(os.path.join(work, "all"), f)) \
                    and not got.endswith("-dev") and got not in skipped.get("dev-so", ()):
                fail("yocto: the link symlink %s is in %s, which is not a -dev package" % (f, got))

    # Buildroot: each component's list names exactly its files.
    makefile = os.path.join(contrib, "buildroot", "snmpd-client", "snmpd-client.mk")
    lists = buildroot_lists(makefile)
    mk_version = re.search(r"^SNMPD_CLIENT_VERSION = (\S+)", open(makefile).read(), re.M)
    if not mk_version or mk_version.group(1) != version:
        fail("buildroot: SNMPD_CLIENT_VERSION is not %s" % version)
    for component, patterns in lists.items():
        for pattern in patterns:
            if not any(matches(pattern, f) for f in installed[component]):
                fail("buildroot: %s names %s, which component %s does not install"
                     % (BUILDROOT_VARIABLE[component], pattern, component))
        for f in sorted(installed[component]):
            if not any(matches(p, f) for p in patterns):
                fail("buildroot: %s (component %s) is not in %s" % (f, component, BUILDROOT_VARIABLE[component]))

    if failures:
        print("\n".join(failures))
        return 1
    print("recipes name all %d installed files: %s" % (len(everything), ", ".join(
        "%s %d" % (c, len(installed[c])) for c in COMPONENTS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
