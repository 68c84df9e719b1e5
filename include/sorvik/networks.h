/* The machine's network identity for connecting by hand: the IPv4 addresses of the default
 * interface and of the Wi-Fi adapters, and the name of the joined Wi-Fi network.
 *
 * Conventions: every function that returns a SorvikResult checks its pointer arguments first;
 * out arguments and the caller's records are written only on code 0 and left as they were on any
 * other code. A non-null message is released with sorvik_string_free. Each call asks the system
 * afresh; no state is kept and any thread may call. */
#ifndef SORVIK_NETWORKS_H
#define SORVIK_NETWORKS_H

#include <stddef.h>
#include <stdint.h>

#include "sorvik/export.h"
#include "sorvik/result.h"

SORVIK_BEGIN_DECLS

/* One IPv4 address: octets[0] is the first number of the dotted form. 4 bytes, alignment 1. */
typedef struct networks_ip_addr_t {
  uint8_t octets[4];
} networks_ip_addr_t;

/* Filled by the address functions; the list belongs to the caller after code 0 (count is then
 * never 0) and is released by networks_ipv4_addresses_free. The functions never release a list the
 * record already holds: release it before reusing the record. */
typedef struct networks_ipv4_addresses_t {
  networks_ip_addr_t* addresses;
  size_t count;
} networks_ipv4_addresses_t;

/* A connected network (for Wi-Fi, its name); released with networks_network_t_free. */
typedef struct networks_network_t networks_network_t;

/* The IPv4 addresses of the interface the system routes through. NULL gives -1 "addresses can't be
 * null"; a failed query 3009 "networks error: <reason>"; no address 3012 "No eligible IPs for
 * manual connect were found in system networks". */
SORVIK_EXPORT SorvikResult networks_default_ipv4_addresses(networks_ipv4_addresses_t* addresses);
/* The IPv4 addresses of the Wi-Fi adapters in adapter order, link-local ones (169.254.0.0/16)
 * last; codes as networks_default_ipv4_addresses. */
SORVIK_EXPORT SorvikResult networks_ipv4_addresses(networks_ipv4_addresses_t* addresses);
/* Releases the list when count is not 0; always code 0. */
SORVIK_EXPORT SorvikResult networks_ipv4_addresses_free(networks_ipv4_addresses_t addresses);

/* *network receives a new record for the joined Wi-Fi network, or NULL when its name cannot be read
 * (no Wi-Fi, or no permission); code 0 in both cases. NULL gives -1 "network can't be null". */
SORVIK_EXPORT SorvikResult networks_get_first_connected(networks_network_t** network);
/* *name receives a new copy of the network's name. A NULL argument gives -1 without message; a
 * name holding a zero byte gives -2 without message. */
SORVIK_EXPORT SorvikResult networks_get_name(const networks_network_t* network, char** name);
/* NULL does nothing. */
SORVIK_EXPORT void networks_network_t_free(networks_network_t* network);

SORVIK_END_DECLS

#endif
