// The DNS-SD package's helpers for tests against the loopback avahi-daemon, built into this test
// program as they stand rather than copied.
#include "tessa_dnssd/tests/avahi_daemon.cpp"
