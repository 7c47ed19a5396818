// The bus forms of the token records and of the block-cipher parameters,
// read from D-Bus messages as they arrive from a peer. The fuzz input
// becomes the body of a method call, marshalled by hand with a signature
// chosen from the input and written raw into a socket pair whose other
// end is an sd-bus connection; the message sd-bus receives goes to one of
// the readers. Whatever a reader takes is checked by round trips: the
// form appended to a new message reads back the same, and a record built
// from it, appended by the daemon's writer where there is one, reads and
// builds back to the same record.
//
// Input: one byte chooses the reader, one the signature; the rest is the
// message body.
#include "fuzz_support.h"

#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "bus_codes.h"
#include "bus_record_forms.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The forms' own signatures first; the others are there to be read wrongly.
const char *const kSignatures[] = {
    "(uayay)", "(uay)", "(ayayayuay)", "(ayay)",   "(uuuay(uayay)(ayayayuay))",
    "(ayuuu)", "ay",    "(uayayu)",    "(ayayay)", "(uuuay)",
    "(ayu)",   "",      "(uayay)(ay)", "a(uay)",   "(ay(uayay))",
    "v",
};
constexpr size_t kReaders = 6;

// ---- A server connection fed by raw writes ------------------------------

class RawPeer {
public:
    bool start() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
            return false;
        sd_id128_t id;
        sd_bus_new(&server_);
        sd_bus_new(&client_);
        if (sd_id128_randomize(&id) < 0 || sd_bus_set_fd(server_, fds[0], fds[0]) < 0 ||
            sd_bus_set_fd(client_, fds[1], fds[1]) < 0 || sd_bus_set_server(server_, 1, id) < 0 ||
            sd_bus_start(server_) < 0 || sd_bus_start(client_) < 0 ||
            sd_bus_add_filter(server_, nullptr, capture, this) < 0)
            return false;
        // The client side only authenticates; afterwards its socket is
        // written to directly.
        for (int i = 0; i < 1000 && !(sd_bus_is_ready(server_) > 0 && sd_bus_is_ready(client_) > 0); ++i) {
            while (sd_bus_process(client_, nullptr) > 0 || sd_bus_process(server_, nullptr) > 0) {
            }
            sd_bus_wait(server_, 1000);
        }
        fd_ = fds[1];
        return sd_bus_is_ready(server_) > 0 && sd_bus_is_ready(client_) > 0;
    }

    void stop() {
        sd_bus_message_unref(received_);
        received_ = nullptr;
        sd_bus_close_unref(client_);
        sd_bus_close_unref(server_);
        client_ = server_ = nullptr;
    }

    sd_bus *server() const { return server_; }

    // Sends raw message bytes and returns the message as sd-bus received
    // it (null when it was dropped); false when the connection broke.
    bool deliver(const Bytes &wire, sd_bus_message **message) {
        *message = nullptr;
        size_t sent = 0;
        while (sent < wire.size()) {
            const ssize_t n = ::send(fd_, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (sd_bus_process(server_, nullptr) < 0)
                return false;
        }
        for (;;) {
            const int r = sd_bus_process(server_, nullptr);
            if (r < 0)
                return false;
            if (received_ != nullptr)
                break;
            if (r == 0) {
                // Nothing more to do: the message was taken or dropped.
                struct pollfd p = {sd_bus_get_fd(server_), POLLIN, 0};
                if (poll(&p, 1, 0) <= 0)
                    break;
            }
        }
        *message = received_;
        received_ = nullptr;
        return true;
    }

private:
    static int capture(sd_bus_message *m, void *userdata, sd_bus_error *) {
        auto *self = static_cast<RawPeer *>(userdata);
        sd_bus_message_unref(self->received_);
        self->received_ = sd_bus_message_ref(m);
        return 1;  // handled: no error reply
    }

    sd_bus *server_ = nullptr;
    sd_bus *client_ = nullptr;
    sd_bus_message *received_ = nullptr;
    int fd_ = -1;
};

// ---- Marshalling a method call by hand (little-endian, version 1) --------

void align(Bytes *b, size_t n) {
    while (b->size() % n != 0)
        b->push_back(0);
}

void putU32(Bytes *b, uint32_t v) {
    align(b, 4);
    for (int i = 0; i < 4; ++i)
        b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putString(Bytes *b, const std::string &s) {  // 's' and 'o'
    putU32(b, static_cast<uint32_t>(s.size()));
    b->insert(b->end(), s.begin(), s.end());
    b->push_back(0);
}

void putSignature(Bytes *b, const std::string &s) {  // 'g'
    b->push_back(static_cast<uint8_t>(s.size()));
    b->insert(b->end(), s.begin(), s.end());
    b->push_back(0);
}

Bytes methodCall(const std::string &signature, std::span<const uint8_t> body, uint32_t serial) {
    Bytes fields;
    auto field = [&](uint8_t code, const char *type) {
        align(&fields, 8);
        fields.push_back(code);
        putSignature(&fields, type);
    };
    // The header's field array starts at offset 16, a multiple of 8, so
    // offsets within `fields` align as in the message.
    field(1, "o");
    putString(&fields, "/fuzz");
    field(3, "s");
    putString(&fields, "Read");
    if (!signature.empty()) {
        field(8, "g");
        putSignature(&fields, signature);
    }
    Bytes m = {'l', 1 /* method call */, 1 /* no reply expected */, 1};
    putU32(&m, static_cast<uint32_t>(body.size()));
    putU32(&m, serial);
    putU32(&m, static_cast<uint32_t>(fields.size()));
    m.insert(m.end(), fields.begin(), fields.end());
    align(&m, 8);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// ---- Round trips ---------------------------------------------------------

bool same(BusBytes a, BusBytes b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

bool same(const EccPublicKeyForm &a, const EccPublicKeyForm &b) {
    return a.bitLen == b.bitLen && same(a.x, b.x) && same(a.y, b.y);
}
bool same(const EccPrivateKeyForm &a, const EccPrivateKeyForm &b) {
    return a.bitLen == b.bitLen && same(a.privateKey, b.privateKey);
}
bool same(const EccCipherForm &a, const EccCipherForm &b) {
    return same(a.x, b.x) && same(a.y, b.y) && same(a.hash, b.hash) && a.cipherLen == b.cipherLen &&
           same(a.cipher, b.cipher);
}
bool same(const EccSignatureForm &a, const EccSignatureForm &b) { return same(a.r, b.r) && same(a.s, b.s); }
bool same(const EnvelopedKeyForm &a, const EnvelopedKeyForm &b) {
    return a.version == b.version && a.symmAlgId == b.symmAlgId && a.bits == b.bits &&
           same(a.encryptedPriKey, b.encryptedPriKey) && same(a.pubKey, b.pubKey) && same(a.cipher, b.cipher);
}
bool same(const BlockCipherParamForm &a, const BlockCipherParamForm &b) {
    return same(a.iv, b.iv) && a.ivLen == b.ivLen && a.paddingType == b.paddingType && a.feedBitLen == b.feedBitLen;
}

int appendBytes(sd_bus_message *m, BusBytes bytes) {
    return sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
}
int appendU32(sd_bus_message *m, uint32_t v) { return sd_bus_message_append_basic(m, 'u', &v); }

template <typename Members>
int appendStruct(sd_bus_message *m, const char *contents, Members members) {
    int r = sd_bus_message_open_container(m, SD_BUS_TYPE_STRUCT, contents);
    if (r >= 0)
        r = members();
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    return r;
}

int appendForm(sd_bus_message *m, const EccPublicKeyForm &f) {
    return appendStruct(m, "uayay", [&] {
        int r = appendU32(m, f.bitLen);
        if (r >= 0)
            r = appendBytes(m, f.x);
        return r >= 0 ? appendBytes(m, f.y) : r;
    });
}
int appendForm(sd_bus_message *m, const EccPrivateKeyForm &f) {
    return appendStruct(m, "uay", [&] {
        const int r = appendU32(m, f.bitLen);
        return r >= 0 ? appendBytes(m, f.privateKey) : r;
    });
}
int appendForm(sd_bus_message *m, const EccCipherForm &f) {
    return appendStruct(m, "ayayayuay", [&] {
        int r = appendBytes(m, f.x);
        if (r >= 0)
            r = appendBytes(m, f.y);
        if (r >= 0)
            r = appendBytes(m, f.hash);
        if (r >= 0)
            r = appendU32(m, f.cipherLen);
        return r >= 0 ? appendBytes(m, f.cipher) : r;
    });
}
int appendForm(sd_bus_message *m, const EccSignatureForm &f) {
    return appendStruct(m, "ayay", [&] {
        const int r = appendBytes(m, f.r);
        return r >= 0 ? appendBytes(m, f.s) : r;
    });
}
int appendForm(sd_bus_message *m, const EnvelopedKeyForm &f) {
    return appendStruct(m, "uuuay(uayay)(ayayayuay)", [&] {
        int r = appendU32(m, f.version);
        if (r >= 0)
            r = appendU32(m, f.symmAlgId);
        if (r >= 0)
            r = appendU32(m, f.bits);
        if (r >= 0)
            r = appendBytes(m, f.encryptedPriKey);
        if (r >= 0)
            r = appendForm(m, f.pubKey);
        return r >= 0 ? appendForm(m, f.cipher) : r;
    });
}
int appendForm(sd_bus_message *m, const BlockCipherParamForm &f) {
    return appendStruct(m, "ayuuu", [&] {
        int r = appendBytes(m, f.iv);
        if (r >= 0)
            r = appendU32(m, f.ivLen);
        if (r >= 0)
            r = appendU32(m, f.paddingType);
        return r >= 0 ? appendU32(m, f.feedBitLen) : r;
    });
}

struct MessageRef {
    sd_bus_message *m = nullptr;
    ~MessageRef() { sd_bus_message_unref(m); }
};

// A new message filled by `fill`, sealed and rewound for reading.
template <typename Fill>
void sealedMessage(sd_bus *bus, MessageRef *out, Fill fill) {
    FUZZ_CHECK(sd_bus_message_new_method_call(bus, &out->m, nullptr, "/fuzz", nullptr, "Again") >= 0);
    FUZZ_CHECK(fill(out->m) >= 0);
    FUZZ_CHECK(sd_bus_message_seal(out->m, 1, 0) >= 0);
    FUZZ_CHECK(sd_bus_message_rewind(out->m, 1) >= 0);
}

template <typename Form, typename Reader>
void formRoundTrip(sd_bus *bus, const Form &form, Reader reader) {
    MessageRef again;
    sealedMessage(bus, &again, [&](sd_bus_message *m) { return appendForm(m, form); });
    Form back;
    FUZZ_CHECK(reader(again.m, &back) == 0);
    FUZZ_CHECK(same(form, back));
}

bool sameBytes(const void *a, const void *b, size_t n) { return std::memcmp(a, b, n) == 0; }

// A record built from the form is the record built again after the
// daemon's writer appended it and the reader took it back.
template <typename Record, typename Form, typename Reader, typename Append>
void recordRoundTrip(sd_bus *bus, const Form &form, Reader reader, Append append) {
    Record record{};
    if (form.build(&record) != 0)
        return;
    MessageRef reply;
    sealedMessage(bus, &reply, [&](sd_bus_message *m) { return append(m, &record); });
    Form back;
    FUZZ_CHECK(reader(reply.m, &back) == 0);
    Record rebuilt{};
    FUZZ_CHECK(back.build(&rebuilt) == 0);
    FUZZ_CHECK(sameBytes(&record, &rebuilt, sizeof record));
}

// The rules and the builders agree: build succeeds exactly when check
// passes (under the most lenient rule the form knows), and a record built
// holds each array at the start of its field.
void readAndCheck(sd_bus *bus, sd_bus_message *message, size_t reader) {
    switch (reader) {
    case 0: {
        EccPublicKeyForm f;
        if (readEccPublicKeyBlob(message, &f) != 0)
            return;
        ECCPUBLICKEYBLOB record{};
        FUZZ_CHECK((f.build(&record) == 0) == (f.check(BusFieldRule::kUpTo64) == 0));
        if (f.check(BusFieldRule::kExactly64) == 0)
            FUZZ_CHECK(f.check(BusFieldRule::kUpTo64) == 0);
        formRoundTrip(bus, f, readEccPublicKeyBlob);
        recordRoundTrip<ECCPUBLICKEYBLOB>(bus, f, readEccPublicKeyBlob, appendEccPublicKeyBlob);
        break;
    }
    case 1: {
        EccPrivateKeyForm f;
        if (readEccPrivateKeyBlob(message, &f) != 0)
            return;
        EccPrivateKeyRecord record;
        FUZZ_CHECK((f.build(&record) == 0) == (f.check() == 0));
        if (f.check() == 0)
            FUZZ_CHECK(sameBytes(record.get()->PrivateKey, f.privateKey.data(), 64));
        formRoundTrip(bus, f, readEccPrivateKeyBlob);
        break;
    }
    case 2: {
        EccCipherForm f;
        if (readEccCipherBlob(message, &f) != 0)
            return;
        EccCipherRecord record;
        const int built = f.build(&record);
        FUZZ_CHECK(built == 0 || built == kBusBadParameters || built == kBusOutOfMemory);
        FUZZ_CHECK((built == kBusBadParameters) == (f.check() != 0));
        formRoundTrip(bus, f, readEccCipherBlob);
        // ExtDecrypt's order: storage first, the rules when filling it.
        EccCipherRecord early;
        if (f.allocate(&early) == 0) {
            const int filled = f.fill(&early);
            FUZZ_CHECK(filled == (f.check() == 0 ? 0 : kBusBadParameters));
            if (filled == 0 && built == 0)
                FUZZ_CHECK(early.size() == record.size() && sameBytes(early.bytes(), record.bytes(), record.size()));
        }
        if (built != 0)
            break;
        FUZZ_CHECK(record.size() == f.cipher.size() + 165 && record.get()->CipherLen == f.cipherLen);
        MessageRef reply;
        sealedMessage(bus, &reply,
                      [&](sd_bus_message *m) { return appendEccCipherBlob(m, record.get(), record.size()); });
        EccCipherForm back;
        FUZZ_CHECK(readEccCipherBlob(reply.m, &back) == 0);
        FUZZ_CHECK(same(f, back));
        break;
    }
    case 3: {
        EccSignatureForm f;
        if (readEccSignatureBlob(message, &f) != 0)
            return;
        ECCSIGNATUREBLOB record{};
        FUZZ_CHECK((f.build(&record) == 0) == (f.check(BusFieldRule::kUpTo64) == 0));
        formRoundTrip(bus, f, readEccSignatureBlob);
        recordRoundTrip<ECCSIGNATUREBLOB>(bus, f, readEccSignatureBlob, appendEccSignatureBlob);
        break;
    }
    case 4: {
        EnvelopedKeyForm f;
        if (readEnvelopedKeyBlob(message, &f) != 0)
            return;
        EnvelopedKeyRecord record;
        const int built = f.build(&record);
        FUZZ_CHECK((built == kBusBadParameters) == (f.check() != 0));
        if (built == 0)
            FUZZ_CHECK(record.size() == f.cipher.cipher.size() + 373 &&
                       record.get()->ECCCipherBlob.CipherLen == f.cipher.cipherLen);
        formRoundTrip(bus, f, readEnvelopedKeyBlob);
        break;
    }
    default: {
        BlockCipherParamForm f;
        if (readBlockCipherParam(message, &f) != 0)
            return;
        BLOCKCIPHERPARAM record{};
        FUZZ_CHECK((f.build(&record) == 0) == (f.check() == 0));
        if (f.check() == 0)
            FUZZ_CHECK(record.IVLen == f.ivLen && f.ivLen <= sizeof record.IV &&
                       (f.ivLen == 0 || sameBytes(record.IV, f.iv.data(), f.ivLen)));
        formRoundTrip(bus, f, readBlockCipherParam);
        break;
    }
    }
}

RawPeer peer;
bool peerUp = false;
uint32_t serial = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::InputReader in(data, size);
    const size_t reader = in.byte() % kReaders;
    const uint8_t choice = in.byte();
    // Mostly the reader's own signature, sometimes any of the table.
    const char *signature = (choice & 0x80) != 0 ? kSignatures[choice % std::size(kSignatures)] : kSignatures[reader];
    if (in.rest().size() > 60000)
        return 0;

    if (!peerUp) {
        peerUp = peer.start();
        FUZZ_CHECK(peerUp);
    }
    sd_bus_message *message = nullptr;
    if (!peer.deliver(methodCall(signature, in.rest(), ++serial == 0 ? ++serial : serial), &message)) {
        // sd-bus closed the connection over the message: a fresh one for
        // the next input.
        peer.stop();
        peerUp = false;
        return 0;
    }
    if (message == nullptr)
        return 0;
    readAndCheck(peer.server(), message, reader);
    sd_bus_message_unref(message);
    return 0;
}
