# Generated from include/snmpd_client.h by python/version.cmake; the suite holds it to the header: do not edit.
VERSION = "1.0.0"
