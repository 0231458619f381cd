# snmpd-client: the client library of the SNMP daemon, split along the
# project's install components. For a layer's recipes-support/ directory.
#
#   snmpd-client          runtime: libsnmpd_client.so.1 (all a feature needs
#                         at run time, beside the platform's transport)
#   snmpd-client-dev      devel: headers, link symlink, CMake package and
#                         target toolchain file, snmpd_client.pc
#   snmpd-client-standin  standin: the host stand-ins (for the SDK, see
#                         BBCLASSEXTEND) and their headers
#   snmpd-client-tools    tools: the host world's programs
#
# The project's test suite installs each component into a DESTDIR of its
# own and checks that the FILES below name every installed file, each in
# the package of its component, and that every pattern names a file.
SUMMARY = "Client library of the SNMP daemon"
DESCRIPTION = "C library through which platform processes register with, map \
protocol instances to and query the SNMP daemon over the message transport."
LICENSE = "CLOSED"

# Point SRC_URI at the project's repository and pin the commit to build
# (a moving branch head is neither reproducible nor reviewed).
SRC_URI = "git://git.example.invalid/snmpd-client.git;protocol=https;branch=main"
SRCREV = "${SNMPD_CLIENT_SRCREV}"
S = "${WORKDIR}/git"

inherit cmake pkgconfig

# The platform's transport library is bound at load time; the library
# itself links nothing else.
EXTRA_OECMAKE = "-DSNMPD_CLIENT_BUILD_TESTS=OFF -DSNMPD_CLIENT_BUILD_EXAMPLES=OFF"

PACKAGES =+ "${PN}-standin ${PN}-tools"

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
    ${libdir}/libmts_standin.so* \
    ${includedir}/snmpd_client_host/mts_transport.h \
    ${includedir}/snmpd_client_host/mts_standin.hpp \
    ${includedir}/snmpd_client_host/mts_sim.h \
    ${includedir}/snmpd_client_host/mts_sim_status.h \
    ${includedir}/snmpd_client_host/mts_sim.hpp \
    ${libdir}/cmake/snmpd_client/snmpd_client_standin_targets*.cmake \
    ${libdir}/pkgconfig/mts_standin.pc \
    ${libdir}/pkgconfig/mts_transport.pc \
    ${libdir}/libmts_socket.so* \
    ${includedir}/snmpd_client_host/mts_socket.h \
    ${libdir}/pkgconfig/mts_socket.pc \
"
FILES:${PN}-tools = " \
    ${bindir}/snmpd-simd \
    ${bindir}/snmpd-simctl \
    ${bindir}/snmpd-trace \
    ${bindir}/snmpd-replay \
    ${libdir}/libsnmpd_trace.so \
    ${datadir}/snmpd_client/wireshark/snmpd_trace.lua \
    ${libdir}/python3/dist-packages/snmpd_sim \
    ${systemd_user_unitdir}/snmpd-simd.socket \
    ${systemd_user_unitdir}/snmpd-simd.service \
"

# The stand-ins are for building and testing features: they come with the
# development files, and their link symlinks are theirs.
RDEPENDS:${PN}-standin = "${PN}-dev"
INSANE_SKIP:${PN}-standin += "dev-so"
# libsnmpd_trace.so is preloaded by its path, never linked: it has no
# SONAME and no versioned name.
INSANE_SKIP:${PN}-tools += "dev-so"

BBCLASSEXTEND = "native nativesdk"
