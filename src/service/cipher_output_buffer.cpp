#include "cipher_output_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The reused allocation of this thread and whether a buffer holds it.
struct ReusedStorage {
    std::vector<uint8_t> bytes;
    bool inUse = false;
};

ReusedStorage &reused() {
    thread_local ReusedStorage storage;
    return storage;
}

}  // namespace

CipherOutputBuffer::~CipherOutputBuffer() {
    if (bytes_ == nullptr)
        return;
    explicit_bzero(bytes_, size_);
    if (reused_)
        reused().inUse = false;
    else
        std::free(bytes_);
}

bool CipherOutputBuffer::allocate(std::size_t size) {
    if (bytes_ != nullptr || size > UINT32_MAX)
        return false;
    ReusedStorage &storage = reused();
    if (size <= kReusedOutputLimit && !storage.inUse) {
        try {
            // Grows with zeros; what it held before is all zero, so a move
            // to a larger block leaves nothing behind.
            if (storage.bytes.size() < size || storage.bytes.empty())
                storage.bytes.resize(size > 0 ? size : 1);
            storage.inUse = true;
            reused_ = true;
            bytes_ = storage.bytes.data();
        } catch (const std::bad_alloc &) {
            // Falls back to an allocation of its own.
        }
    }
    if (bytes_ == nullptr)
        bytes_ = static_cast<uint8_t *>(std::calloc(size > 0 ? size : 1, 1));
    size_ = bytes_ != nullptr ? size : 0;
    return bytes_ != nullptr;
}

std::span<const uint8_t> CipherOutputBuffer::reusedStorage() { return reused().bytes; }
