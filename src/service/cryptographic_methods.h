// Handlers of the Cryptographic object's members, defined by concern:
// random numbers and container keys (cryptographic_keys.cpp), session keys
// and external keys (cryptographic_external.cpp), and the block-cipher,
// digest and MAC family (cryptographic_symmetric.cpp). The member table is
// in cryptographic_object.cpp.
#pragma once

class BusRequest;

int genRandom(BusRequest &request);
int genSm2KeyPair(BusRequest &request);
int importSm2KeyPair(BusRequest &request);
int sm2SignData(BusRequest &request);
int sm2Verify(BusRequest &request);
int exportPublicKey(BusRequest &request);

int generateAndExportSessionKey(BusRequest &request);
int importSessionKey(BusRequest &request);
int extEncrypt(BusRequest &request);
int extDecrypt(BusRequest &request);
int extSm2Sign(BusRequest &request);
int extSm2Verify(BusRequest &request);

// Serves every member of the Encrypt/Decrypt/Digest/Mac Init/Update/Final
// family from its row.
int symmetricFamilyMethod(BusRequest &request);
