// Files and certificates on the token, and the initialisation marker.
// Every operation needs the application handle (7 when unset); certificate
// operations need both container handles too. Failures print one "ERR: "
// line on standard error and give 1. Files are replaced through a recovery
// copy, deleted, created again and read back; a failure puts the previous
// content back and a crash leaves the previous or the new content
// (skf_file_replace.h).
#pragma once

#include <cstddef>

#include "skf/skf_result.h"

// CA certificate files, by flag 0, 1, 2.
inline constexpr const char *kSkfCaFileNames[3] = {"quarnstel_ydr_sm2.crt", "quarnstel_ydr_sm2_ca.crt",
                                                   "quarnstel_root_sm2_ca.crt"};
// TLCP files, by type 1, 2, 3 (index type - 1).
inline constexpr const char *kSkfTlcpFileNames[3] = {"tlcp_sign_key.pem", "tlcp_sign_cert.pem", "tlcp_ca_cert.pem"};
// Certificate type 1.
inline constexpr const char *kSkfCaCertificateFile = "caCertificate.crt";
// The initialisation marker.
inline constexpr const char *kSkfInitMarkerFile = "YDRINIT";

// Certificate types.
inline constexpr int kSkfCertCa = 1;
inline constexpr int kSkfCertSign = 2;
inline constexpr int kSkfCertEnc = 3;

// Replaces CA file `flag` (administrator write only). Needs
// adminPinVerified. 0; 1 (also for a length beyond what ULONG holds).
int skfImportQivCaCertificate(int flag, const uint8_t *data, std::size_t length);

// Replaces TLCP file `type` (anyone may write). 0; 1.
int skfImportTLCPFile(int type, const uint8_t *data, std::size_t length);

// Reads TLCP file `type` back. On success the last byte read has become a
// zero byte and data->size() is the number of bytes read; a zero-length
// file gives an empty buffer. 0; 1.
int skfExportTLCPFile(int type, SkfBytes *data);

// Type 1: replaces "caCertificate.crt" (needs adminPinVerified; the
// container is not used). Types 2, 3: the selected container's signing or
// encryption certificate. 0; 1.
int skfImportCertificate(int selector, int type, const uint8_t *data, ULONG length);

// Type 1 is read back as skfExportTLCPFile does; types 2, 3 give the
// container's certificate bytes. 0; 1.
int skfExportCertificate(int selector, int type, SkfBytes *data);

// Entry points of the daemon's certificate methods: forward unchanged.
int importCertificate(int selector, int type, const uint8_t *data, ULONG length);
int exportCertificate(int selector, int type, SkfBytes *data);

// 1 when the marker "YDRINIT" is missing (the token needs initialising),
// 0 when present or the query failed otherwise; 7 not connected.
int getSKFInitState();
