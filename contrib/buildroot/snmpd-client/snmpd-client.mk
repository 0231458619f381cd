################################################################################
#
# snmpd-client
#
################################################################################

# Point the site at the project's repository; the version is a commit or tag.
SNMPD_CLIENT_VERSION = 1.0.0
SNMPD_CLIENT_SITE = https://git.example.invalid/snmpd-client.git
SNMPD_CLIENT_SITE_METHOD = git
SNMPD_CLIENT_LICENSE = Proprietary
SNMPD_CLIENT_INSTALL_STAGING = YES
SNMPD_CLIENT_CONF_OPTS = -DSNMPD_CLIENT_BUILD_TESTS=OFF -DSNMPD_CLIENT_BUILD_EXAMPLES=OFF

# What each install component installs, below the install root. The
# project's test suite installs each component into a DESTDIR of its own and
# checks these lists against it: every pattern names a file, every file is
# named in its component's list.
SNMPD_CLIENT_RUNTIME_FILES = \
	usr/lib/libsnmpd_client.so.*
SNMPD_CLIENT_DEVEL_FILES = \
	usr/include/snmpd_client.h \
	usr/include/snmpd_client.hpp \
	usr/include/snmpd_client_util.h \
	usr/include/snmpd_client_status.h \
	usr/lib/libsnmpd_client.so \
	usr/lib/cmake/snmpd_client/snmpd_clientConfig.cmake \
	usr/lib/cmake/snmpd_client/snmpd_clientConfigVersion.cmake \
	usr/lib/cmake/snmpd_client/snmpd_client_targets*.cmake \
	usr/lib/cmake/snmpd_client/powerpc-linux-gnu.cmake \
	usr/lib/pkgconfig/snmpd_client.pc
SNMPD_CLIENT_STANDIN_FILES = \
	usr/lib/libmts_standin.so* \
	usr/include/snmpd_client_host/mts_transport.h \
	usr/include/snmpd_client_host/mts_standin.hpp \
	usr/include/snmpd_client_host/mts_sim.h \
	usr/include/snmpd_client_host/mts_sim_status.h \
	usr/include/snmpd_client_host/mts_sim.hpp \
	usr/include/snmpd_client_host/mts_standin_gtest.hpp \
	usr/lib/cmake/snmpd_client/snmpd_client_standin_targets*.cmake \
	usr/lib/pkgconfig/mts_standin.pc \
	usr/lib/pkgconfig/mts_transport.pc \
	usr/lib/libmts_socket.so* \
	usr/include/snmpd_client_host/mts_socket.h \
	usr/include/snmpd_client_host/mts_socket_status.h \
	usr/lib/pkgconfig/mts_socket.pc
SNMPD_CLIENT_TOOLS_FILES = \
	usr/bin/snmpd-simd \
	usr/bin/snmpd-simctl \
	usr/bin/snmpd-trace \
	usr/bin/snmpd-replay \
	usr/lib/libsnmpd_trace.so \
	usr/share/snmpd_client/wireshark/snmpd_trace.lua \
	usr/lib/python3/dist-packages/snmpd_sim \
	usr/lib/python3/dist-packages/snmpd_sim-*.dist-info/* \
	usr/lib/systemd/user/snmpd-simd.socket \
	usr/lib/systemd/user/snmpd-simd.service \
	usr/share/man/man1/snmpd-simd.1 \
	usr/share/man/man1/snmpd-simctl.1 \
	usr/share/man/man1/snmpd-trace.1 \
	usr/share/man/man1/snmpd-replay.1 \
	usr/share/doc/snmpd-client-tools

# cmake --install <build> --component <name> into a root.
define SNMPD_CLIENT_INSTALL_COMPONENT
	DESTDIR=$(1) $(BR2_CMAKE) --install $(SNMPD_CLIENT_BUILDDIR) --component $(2)
endef

# Staging: everything a feature is built against.
define SNMPD_CLIENT_INSTALL_STAGING_CMDS
	$(call SNMPD_CLIENT_INSTALL_COMPONENT,$(STAGING_DIR),runtime)
	$(call SNMPD_CLIENT_INSTALL_COMPONENT,$(STAGING_DIR),devel)
	$(if $(BR2_PACKAGE_SNMPD_CLIENT_STANDIN),$(call SNMPD_CLIENT_INSTALL_COMPONENT,$(STAGING_DIR),standin))
endef

# Target: the library, and what was chosen.
define SNMPD_CLIENT_INSTALL_TARGET_CMDS
	$(call SNMPD_CLIENT_INSTALL_COMPONENT,$(TARGET_DIR),runtime)
	$(if $(BR2_PACKAGE_SNMPD_CLIENT_STANDIN),$(call SNMPD_CLIENT_INSTALL_COMPONENT,$(TARGET_DIR),standin))
	$(if $(BR2_PACKAGE_SNMPD_CLIENT_TOOLS),$(call SNMPD_CLIENT_INSTALL_COMPONENT,$(TARGET_DIR),tools))
endef

$(eval $(cmake-package))
