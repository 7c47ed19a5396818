// The client side of the TLCP handshake (GB/T 38636, protocol 0x0101, the
// one cipher suite ECC_SM4_CBC_SM3), with the client random, the check of
// the server's ServerKeyExchange signature, the pre-master secret's
// encryption and the CertificateVerify signature done by the token.
#pragma once

#include "crypto/tls/tls.h"

// Runs the handshake on a connection set up for it: protocol 0x0101, client
// side, the cipher-suite list, a connected blocking socket, the CA list,
// the client certificate list (it may be empty) and the client signing
// key. On success the connection holds the session id, the cipher suite,
// the server's certificates, the master secret, the key block and both
// directions' keys and sequence numbers, ready for tls_send and tls_recv.
// When the server asks for no client certificate, the connection's client
// certificate list is emptied and its signing key wiped.
// Progress lines and record dumps go to standard error; no output shows a
// private key, the pre-master secret, the master secret or the key block.
// 1 the handshake completed; -1 it failed, after one
// "file:line:tlcp_do_connect():" line and, for most failures, a fatal
// alert to the server. The caller discards the connection after a failure.
int tlcp_do_connect(TLS_CONNECT *conn);
