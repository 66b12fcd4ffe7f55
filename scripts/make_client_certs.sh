#!/usr/bin/env bash
# Writes the TLS client files of a program folder when they are missing:
#   MorvantCACrt.pem   a small certificate authority of this installation (its key is thrown away)
#   IndyClientCrt.pem  a client certificate signed by it
#   IndyClientKey.pem  the client's private key, encrypted with the pass phrase in ORL_KEY_PASS
# Usage: ORL_KEY_PASS=... scripts/make_client_certs.sh PROGRAM_FOLDER
# Existing files are kept; certificate and key are written together when either of them is missing.
set -euo pipefail
folder=${1:?usage: make_client_certs.sh PROGRAM_FOLDER}
: "${ORL_KEY_PASS:?ORL_KEY_PASS must hold the key pass phrase}"
ca=$folder/MorvantCACrt.pem
crt=$folder/IndyClientCrt.pem
key=$folder/IndyClientKey.pem
if [[ -f $ca && -f $crt && -f $key ]]; then exit 0; fi

mkdir -p "$folder"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -keyout "$tmp/ca.key" -out "$tmp/ca.pem" \
  -subj "/O=Orbeline/CN=Orbeline installation CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -aes-256-cbc -pass env:ORL_KEY_PASS \
  -out "$tmp/client.key" 2>/dev/null
openssl req -new -key "$tmp/client.key" -passin env:ORL_KEY_PASS -subj "/O=Orbeline/CN=Orbeline client" \
  -out "$tmp/client.csr"
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=clientAuth\n' \
  > "$tmp/client.ext"
openssl x509 -req -in "$tmp/client.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -CAcreateserial -days 3650 \
  -extfile "$tmp/client.ext" -out "$tmp/client.pem" 2>/dev/null

[[ -f $ca ]] || install -m 0644 "$tmp/ca.pem" "$ca"
if [[ ! -f $crt || ! -f $key ]]; then
  install -m 0644 "$tmp/client.pem" "$crt"
  install -m 0600 "$tmp/client.key" "$key"
fi
echo "TLS client files written to $folder"
