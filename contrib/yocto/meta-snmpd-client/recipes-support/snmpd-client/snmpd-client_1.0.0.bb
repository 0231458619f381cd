# snmpd-client: the client library of the SNMP daemon, split along the
# project's install components. Written for Scarthgap (Yocto Project 5.0
# LTS; the layer's conf/layer.conf says so).
#
#   snmpd-client              runtime: libsnmpd_client.so.1 (all a feature
#                             needs at run time, beside the platform's
#                             transport)
#   snmpd-client-dev          devel: headers, link symlink, CMake package and
#                             target toolchain file, snmpd_client.pc
#   snmpd-client-standin      standin, its libraries: the host stand-ins
#                             (for a feature's tests on the target, and the
#                             SDK, see BBCLASSEXTEND)
#   snmpd-client-standin-dev  standin, the rest: their link symlinks,
#                             headers, .pc files and CMake targets
#   snmpd-client-tools        tools: the host world's programs
#
# The project's test suite installs each component into a DESTDIR of its
# own and checks that the FILES below name every installed file, each in
# the package of its component, and that every pattern names a file.
SUMMARY = "Client library of the SNMP daemon"
DESCRIPTION = "C library through which platform processes register with, map \
protocol instances to and query the SNMP daemon over the message transport."
HOMEPAGE = "https://git.example.invalid/snmpd-client"
LICENSE = "CLOSED"

# Point SRC_URI at the project's repository and pin the commit to build
# (a moving branch head is neither reproducible nor reviewed).
SRC_URI = "git://git.example.invalid/snmpd-client.git;protocol=https;branch=main"
SRCREV = "${SNMPD_CLIENT_SRCREV}"
# Scarthgap unpacks a git source into WORKDIR/git. (From Styhead on,
# sources unpack into UNPACKDIR instead, and S follows it there.)
S = "${WORKDIR}/git"

inherit cmake pkgconfig python3-dir

# The platform's transport library is bound at load time; the library
# itself links nothing else.
EXTRA_OECMAKE = "-DSNMPD_CLIENT_BUILD_TESTS=OFF -DSNMPD_CLIENT_BUILD_EXAMPLES=OFF"
# The Python package of the tools goes where the image's python3 finds
# packages (the project's default is Debian's dist-packages).
EXTRA_OECMAKE += "-DSNMPD_CLIENT_PYTHON_DIR=${PYTHON_SITEPACKAGES_DIR}"

PACKAGES =+ "${PN}-standin-dev ${PN}-standin ${PN}-tools"

FILES:${PN} = "${libdir}/libsnmpd_client.so.*"
FILES:${PN}-dev = " \
    ${includedir}/snmpd_client.h \
    ${includedir}/snmpd_client.hpp \
    ${includedir}/snmpd_client_util.h \
    ${includedir}/snmpd_client_status.h \
    ${libdir}/libsnmpd_client.so \
    ${libdir}/cmake/snmpd_client/snmpd_clientConfig.cmake \
    ${libdir}/cmake/snmpd_client/snmpd_clientConfigVersion.cmake \
    ${libdir}/cmake/snmpd_client/snmpd_client_targets*.cmake \
    ${libdir}/cmake/snmpd_client/powerpc-linux-gnu.cmake \
    ${libdir}/pkgconfig/snmpd_client.pc \
"
FILES:${PN}-standin = " \
    ${libdir}/libmts_standin.so.* \
    ${libdir}/libmts_socket.so.* \
"
FILES:${PN}-standin-dev = " \
    ${libdir}/libmts_standin.so \
    ${libdir}/libmts_socket.so \
    ${includedir}/snmpd_client_host/mts_transport.h \
    ${includedir}/snmpd_client_host/mts_standin.hpp \
    ${includedir}/snmpd_client_host/mts_sim.h \
    ${includedir}/snmpd_client_host/mts_sim_status.h \
    ${includedir}/snmpd_client_host/mts_sim.hpp \
    ${includedir}/snmpd_client_host/mts_standin_gtest.hpp \
    ${libdir}/cmake/snmpd_client/snmpd_client_standin_targets*.cmake \
    ${libdir}/pkgconfig/mts_standin.pc \
    ${libdir}/pkgconfig/mts_transport.pc \
    ${includedir}/snmpd_client_host/mts_socket.h \
    ${includedir}/snmpd_client_host/mts_socket_status.h \
    ${libdir}/pkgconfig/mts_socket.pc \
"
FILES:${PN}-tools = " \
    ${bindir}/snmpd-simd \
    ${bindir}/snmpd-simctl \
    ${bindir}/snmpd-trace \
    ${bindir}/snmpd-replay \
    ${libdir}/libsnmpd_trace.so \
    ${datadir}/snmpd_client/wireshark/snmpd_trace.lua \
    ${PYTHON_SITEPACKAGES_DIR}/snmpd_sim \
    ${PYTHON_SITEPACKAGES_DIR}/snmpd_sim-*.dist-info/* \
    ${systemd_user_unitdir}/snmpd-simd.socket \
    ${systemd_user_unitdir}/snmpd-simd.service \
    ${mandir}/man1/snmpd-simd.1 \
    ${mandir}/man1/snmpd-simctl.1 \
    ${mandir}/man1/snmpd-trace.1 \
    ${mandir}/man1/snmpd-replay.1 \
    ${docdir}/snmpd-client-tools \
"

# The stand-ins' development files build a feature's tests against the
# library's own. (No INSANE_SKIP: the link symlinks are in a -dev package;
# libsnmpd_trace.so, preloaded by its path and without a SONAME, is a
# file, not a link symlink, which the dev-so check does not concern.)
RDEPENDS:${PN}-standin-dev = "${PN}-standin ${PN}-dev"

BBCLASSEXTEND = "native nativesdk"
