#!/usr/bin/env bash
# Captures one QUIC connection on loopback with tshark and shows, from the Initial packets that
# tshark decrypts itself, the QUIC version and the protocol identifiers (ALPN) offered by the
# client and chosen by the server.
#
#   scripts/quic-capture.sh [build-dir] [port]
#
# Needs tshark (Debian package tshark) and capture rights on lo (root, or the wireshark group).
# The build dir is configured with packages/tessa_sync_quic; the demo target is built if needed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/quic}
port=${2:-44556}
capture=$(mktemp --suffix=.pcapng)
trap 'rm -f "$capture"' EXIT

command -v tshark >/dev/null || { echo "tshark is missing: apt-get install -y tshark" >&2; exit 1; }
cmake --build "$build" --target tessa_sync_quic_loopback >/dev/null
demo=$(find "$build" -name tessa_sync_quic_loopback -type f -perm -u+x | head -n1)

tshark -i lo -f "udp port $port" -w "$capture" -q 2>/dev/null &
shark=$!
# Wait until tshark has the interface open.
for _ in $(seq 50); do [ -s "$capture" ] && break; sleep 0.1; done
sleep 0.5
"$demo" "$port" 2>/dev/null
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
