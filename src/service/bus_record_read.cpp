// Reading the record forms from a message: members only, no length rules.
#include <cerrno>

#include "bus_record_forms.h"

namespace {

// sd-bus answers 0 when the end of the message or of the current container
// is reached; for a member that must be there, that is a failed read.
int required(int r) { return r == 0 ? -ENXIO : (r < 0 ? r : 0); }

// The contents string is given explicitly, so a struct of another signature is refused by sd-bus;
// reaching the end of the message turns 0 into -ENXIO.
int enterStruct(sd_bus_message *message, const char *contents) {
    return required(sd_bus_message_enter_container(message, SD_BUS_TYPE_STRUCT, contents));
}

int exitStruct(sd_bus_message *message) { return required(sd_bus_message_exit_container(message)); }

int readU32(sd_bus_message *message, uint32_t *value) {
    return required(sd_bus_message_read_basic(message, 'u', value));
}

// Reads "(uayay)" members once inside the struct.
int readPublicKeyMembers(sd_bus_message *message, EccPublicKeyForm *form) {
    // Reading stops at the first failure, so r holds that failure and the later members are not
    // touched.
    int r = readU32(message, &form->bitLen);
    if (r == 0) {
        r = readBusBytes(message, &form->x);
    }
    if (r == 0) {
        r = readBusBytes(message, &form->y);
    }
    return r;
}

int readCipherMembers(sd_bus_message *message, EccCipherForm *form) {
    int r = readBusBytes(message, &form->x);
    if (r == 0) {
        r = readBusBytes(message, &form->y);
    }
    if (r == 0) {
        r = readBusBytes(message, &form->hash);
    }
    if (r == 0) {
        r = readU32(message, &form->cipherLen);
    }
    if (r == 0) {
        r = readBusBytes(message, &form->cipher);
    }
    return r;
}

// Enters the struct of `contents`, reads its members, leaves it.
template <typename Form, typename ReadMembers>
int readStruct(sd_bus_message *message, const char *contents, Form *form, ReadMembers readMembers) {
    // A failed member read skips the exit, so the caller cannot read further arguments from a
    // correct position and must fail the whole call.
    int r = enterStruct(message, contents);
    if (r == 0) {
        r = readMembers(message, form);
    }
    if (r == 0) {
        r = exitStruct(message);
    }
    return r;
}

}  // namespace

int readBusBytes(sd_bus_message *message, BusBytes *bytes) {
    const void *data = nullptr;
    size_t size = 0;
    // required() turns sd-bus's 0 at the end of the message into -ENXIO and positive results into
    // 0.
    const int r = required(sd_bus_message_read_array(message, 'y', &data, &size));
    if (r < 0) {
        return r;
    }
    *bytes = size == 0 ? BusBytes{} : BusBytes(static_cast<const uint8_t *>(data), size);
    return 0;
}

int readEccPublicKeyBlob(sd_bus_message *message, EccPublicKeyForm *form) {
    // The contents string must name exactly the members the reader takes, in order.
    return readStruct(message, "uayay", form, readPublicKeyMembers);
}

int readEccPrivateKeyBlob(sd_bus_message *message, EccPrivateKeyForm *form) {
    return readStruct(message, "uay", form, [](sd_bus_message *m, EccPrivateKeyForm *f) {
        int r = readU32(m, &f->bitLen);
        if (r == 0) {
            r = readBusBytes(m, &f->privateKey);
        }
        return r;
    });
}

int readEccCipherBlob(sd_bus_message *message, EccCipherForm *form) {
    return readStruct(message, "ayayayuay", form, readCipherMembers);
}

int readEccSignatureBlob(sd_bus_message *message, EccSignatureForm *form) {
    return readStruct(message, "ayay", form, [](sd_bus_message *m, EccSignatureForm *f) {
        int r = readBusBytes(m, &f->r);
        if (r == 0) {
            r = readBusBytes(m, &f->s);
        }
        return r;
    });
}

int readEnvelopedKeyBlob(sd_bus_message *message, EnvelopedKeyForm *form) {
    // The nested public key and cipher structs are read by their own readers, each entering and
    // leaving its inner struct within the outer one.
    return readStruct(message, "uuuay(uayay)(ayayayuay)", form, [](sd_bus_message *m, EnvelopedKeyForm *f) {
        int r = readU32(m, &f->version);
        if (r == 0) {
            r = readU32(m, &f->symmAlgId);
        }
        if (r == 0) {
            r = readU32(m, &f->bits);
        }
        if (r == 0) {
            r = readBusBytes(m, &f->encryptedPriKey);
        }
        if (r == 0) {
            r = readEccPublicKeyBlob(m, &f->pubKey);
        }
        if (r == 0) {
            r = readEccCipherBlob(m, &f->cipher);
        }
        return r;
    });
}

int readBlockCipherParam(sd_bus_message *message, BlockCipherParamForm *form) {
    return readStruct(message, "ayuuu", form, [](sd_bus_message *m, BlockCipherParamForm *f) {
        // IVLen is read but not compared with the IV array here; check() does that.
        int r = readBusBytes(m, &f->iv);
        if (r == 0) {
            r = readU32(m, &f->ivLen);
        }
        if (r == 0) {
            r = readU32(m, &f->paddingType);
        }
        if (r == 0) {
            r = readU32(m, &f->feedBitLen);
        }
        return r;
    });
}
