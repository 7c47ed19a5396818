// Helpers shared by the exercise steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "skf/skf_wrapper.h"

// `size` zero bytes; false when they cannot be had.
inline bool allocateZeroed(std::vector<uint8_t> *buffer, std::size_t size) {
    try {
        buffer->assign(size, 0);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// The container's signing (signFlag != 0) or encryption public key as a
// record. 0; the export's code; 1 when the token's answer is shorter than
// the record.
inline int exportPublicKeyBlob(int selector, int signFlag, ECCPUBLICKEYBLOB *publicKey) {
    SkfBytes blob;
    const int ret = skfExportPublicKey(selector, signFlag, &blob);
    if (ret != 0)
        return ret;
    if (blob.size() < sizeof(ECCPUBLICKEYBLOB))
        return kSkfFailure;
    std::memcpy(publicKey, blob.data(), sizeof(ECCPUBLICKEYBLOB));
    return 0;
}
