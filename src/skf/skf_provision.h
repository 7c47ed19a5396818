// Provisioning: initialise, pre-initialise or reset a token, and write the
// module's CA and TLCP files from the configuration directories.
#pragma once

#include "skf/skf_config_file.h"
#include "skf/skf_result.h"

// Writes CA file `caFileNumber` (0, 1, 2) from `path`; `reset` only picks
// the word in the messages. 0; 1.
int importYDRCertificate(const char *path, int caFileNumber, int reset);

// Writes TLCP file `type` (1, 2, 3) from `path`. 0; 1.
int importTLCPFiles(const char *path, int type);

// Verifies the administrator PIN, then reads the three TLCP files from the
// TLCP configuration directory and, when every one is good (readable whole,
// not empty), writes them. 0; the verification's code; 1.
int import_TLCP_files(const char *adminPin);

// Initialises (reset 0, preInit 0), pre-initialises (reset 0, preInit != 0)
// or resets (reset != 0) the token. Needs the device and application
// handles; ends reconnected to "ES3000GM VCR 1". The CA files it is going
// to write are read and checked right after the administrator PIN, before
// the token changes. A run that gets as far as deleting the containers ends
// the connection (skf_connection.h) whether it then succeeds or not. 0; the
// failing step's code.
int initializeSKFDevice(const char *adminPin, const char *newUserPin, const char *newAdminPin, int reset, int preInit);
