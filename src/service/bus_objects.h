// The daemon's bus objects, each defined in a file of its own.
#pragma once

#include "bus_method.h"

// "/org/zantor/Corvane1/Session": Open, Close, VerifyPIN.
extern const BusObjectEntry kSessionObject;
// "/org/zantor/Corvane1": module and device information.
extern const BusObjectEntry kModuleObject;
// "/org/zantor/Corvane1/Cryptographic": random numbers, SM2 keys, session
// keys, block ciphers, digests and MACs.
extern const BusObjectEntry kCryptographicObject;
// "/org/zantor/Corvane1/Certificate": certificates kept on the token.
extern const BusObjectEntry kCertificateObject;
// "/org/zantor/Corvane1/TLCP": TLCP client channels.
extern const BusObjectEntry kTlcpObject;
// "/org/zantor/Corvane1/Manager": token initialisation, PIN administration
// and the session idle time-out.
extern const BusObjectEntry kManagerObject;
