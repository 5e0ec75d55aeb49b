#!/bin/sh
# Test certificates for our wss servers, made fresh in folder $1:
#   ca.pem                      the test CA the clients are told to trust
#   server.pem / server.key     signed by it, for localhost and 127.0.0.1
#   wronghost.pem / .key        signed by it, for another host name only
#   rogue.pem / rogue.key       for localhost, signed by a CA nobody trusts
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }
ca() {
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -days 2 -subj "/CN=$2" -out "$1.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
}
leaf() {  # name ca san
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/CN=zv-test-server" -out "$1.csr"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 2 -extfile "$1.ext" \
    -out "$1.pem" 2>/dev/null
}
ca ca "zv test ca"
ca rogue_ca "zv rogue ca"
leaf server ca "DNS:localhost,IP:127.0.0.1"
leaf wronghost ca "DNS:other.invalid"
leaf rogue rogue_ca "DNS:localhost,IP:127.0.0.1"
