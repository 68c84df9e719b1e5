#!/usr/bin/env bash
# Captures one QUIC connection on loopback with tshark and shows, from the Initial packets that
# tshark decrypts itself, the QUIC version and the protocol identifiers (ALPN) offered by the
# client and chosen by the server; with the session keys the demo logs on request
# (TESSA_QUIC_KEYLOG=1), the certificate authorities the server's certificate request names; and
# the sizes of the server's datagrams while it sends <bytes> on a stream (3 MiB by default), which
# grow past 1200 once path MTU discovery has probed the path.
#
#   scripts/quic-capture.sh [build-dir] [port] [bytes]
#
# Needs tshark (Debian package tshark) and capture rights on lo (root, or the wireshark group).
# The build dir is configured with packages/tessa_sync_quic; the demo target is built if needed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/quic}
port=${2:-44556}
bytes=${3:-3145728}
capture=$(mktemp --suffix=.pcapng)
keys=$(mktemp --suffix=.keys)
trap 'rm -f "$capture" "$keys"' EXIT

command -v tshark >/dev/null || { echo "tshark is missing: apt-get install -y tshark" >&2; exit 1; }
cmake --build "$build" --target tessa_sync_quic_loopback >/dev/null
demo=$(find "$build" -name tessa_sync_quic_loopback -type f -perm -u+x | head -n1)

tshark -i lo -f "udp port $port" -w "$capture" -q 2>/dev/null &
shark=$!
# Wait until tshark has the interface open.
for _ in $(seq 50); do [ -s "$capture" ] && break; sleep 0.1; done
sleep 0.5
SSLKEYLOGFILE="$keys" TESSA_QUIC_KEYLOG=1 "$demo" "$port" "$bytes" 2>/dev/null
sleep 0.5
kill -INT "$shark"
wait "$shark" || true

echo "== Initial packets (QUIC version, TLS handshake type, ALPN)"
tshark -r "$capture" -d "udp.port==$port,quic" -Y "quic.long.packet_type == 0" 2>/dev/null \
  -T fields -E header=y -E separator=' | ' \
  -e frame.number -e ip.src -e udp.srcport -e quic.version -e tls.handshake.type -e tls.handshake.extensions_alpn_str
echo "== Summary"
tshark -r "$capture" -d "udp.port==$port,quic" -Y "quic.long.packet_type == 0 && tls.handshake.type == 1" -T fields \
  -e quic.version -e tls.handshake.extensions_alpn_str 2>/dev/null | head -n1 | awk -F'\t' '{printf "client Initial: version %s, ALPN offered %s\n", $1, $2}'
tshark -r "$capture" -d "udp.port==$port,quic" -Y "quic.long.packet_type == 0 && tls.handshake.type == 2" -T fields \
  -e quic.version -e tls.handshake.extensions_alpn_str 2>/dev/null | head -n1 | awk -F'\t' '{printf "server Initial: version %s, ALPN chosen %s\n", $1, ($2 == "" ? "(in EncryptedExtensions)" : $2)}'
echo "== Certificate request: certificate authorities named (decrypted with the logged keys)"
tshark -r "$capture" -o "tls.keylog_file:$keys" -d "udp.port==$port,quic" -Y "tls.handshake.type == 13" -V 2>/dev/null |
  sed -n '/Extension: certificate_authorities/,/Extension: status_request\|Handshake Protocol: Certificate$/p' |
  grep -E "Distinguished Name(s Length| Length|:)" | sed 's/^ *//'
echo "== Server datagrams by UDP payload size"
tshark -r "$capture" -Y "udp.srcport == $port" -T fields -e udp.length 2>/dev/null |
  awk '{n[$1 - 8]++} END {for (size in n) printf "%6d bytes: %d\n", size, n[size]}' | sort -n
