// The channel table, its id counter, slot lookup and the pipe names.
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "crypto/rand.h"
#include "tlcp/tlcp_tool/tlcp_channel.h"

// The table lives for the whole process and its slots are reused in place; each slot's destructor
// stops and joins relays still running at exit.
TlcpChannel tlcpChannels[kTlcpMaxChannels];
// createTlcpSession takes an id on every attempt, failed ones included; ids start at 1, while a
// slot never used holds tlcpid 0 and is skipped by findTlcpSlotById.
int tlcpIdCounter = 1;

namespace {

constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// sizeof counts the string's terminating NUL, hence the minus one: 63 - 1 = 62.
constexpr size_t kAlphabetSize = sizeof kAlphabet - 1;
static_assert(kAlphabetSize == 62);

}  // namespace

int findFreeTlcpSlot(int *slot) {
    for (int i = 0; i < kTlcpMaxChannels; ++i) {
        // Free means Idle, Failed, RelayEnded or Closed, all below 100. For example, with slot 0
        // at Connected (102) and slot 1 at Closed (3), slot 1 is returned.
        if (tlcpChannels[i].tlcpStat.load() < TlcpStatConnecting) {
            *slot = i;
            return 0;
        }
    }
    return -1;
}

int findTlcpSlotById(int tlcpid, int *slot) {
    for (int i = 0; i < kTlcpMaxChannels; ++i) {
        const TlcpChannel &ch = tlcpChannels[i];
        if (ch.tlcpStat.load() != TlcpStatIdle && ch.tlcpid == tlcpid) {
            *slot = i;
            return 0;
        }
    }
    return -1;
}

void randomAlnumString(char *out, size_t n) {
    uint8_t bytes[kTlcpMaxRandomString] = {};
    // n is clamped to the 32-byte buffer, so at most 32 characters are written.
    if (n > sizeof bytes)
        n = sizeof bytes;
    rand_bytes(bytes, n);
    for (size_t i = 0; i < n; ++i)
        out[i] = kAlphabet[bytes[i] % kAlphabetSize];
    // The random bytes are wiped so that they do not outlive the name built from them.
    OPENSSL_cleanse(bytes, sizeof bytes);
}

void printTlcpChannel(int slot) {
    if (slot < 0 || slot >= kTlcpMaxChannels)
        return;
    const TlcpChannel &ch = tlcpChannels[slot];
    std::fprintf(stderr, "tlcpid is %d\n", ch.tlcpid);
    std::fprintf(stderr, "sendPipeName is %s\n", ch.sendPipeName);
    std::fprintf(stderr, "recvPipeName is %s\n", ch.recvPipeName);
    std::fprintf(stderr, "tlcpStat is %d\n", ch.tlcpStat.load());
    // Only the low 32 bits of the handle's value are printed.
    std::fprintf(stderr, "hSessionKey is 0x%08X\n",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(ch.hSessionKey) & 0xFFFFFFFFu));
    std::fprintf(stderr, "recvPipeId is %d\n", ch.recvPipeId.load());
    std::fprintf(stderr, "sendPipeId is %d\n", ch.sendPipeId.load());
}
