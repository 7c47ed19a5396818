/*
 * Fills an sd-bus message with generated arguments for a D-Bus signature. appendArguments splits
 * the signature into complete types with completeTypeLength, and appendValue recurses through
 * arrays, structures, dict entries and variants, asking an ArgumentValues source for each leaf
 * value. beginCall is sent to the source before any value is drawn. ZeroValues answers zero except
 * for a chosen first top-level 'u'. RandomValues draws boundary numbers, algorithm ids, lengths
 * and strings, caps large payloads with a per-call byte budget, and remembers the last byte array
 * so that a 'u' right after it can carry its length.
 */
#include "signature_arguments.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Numbers that argument rules and length fields tend to turn on, and the
// GM/T 0016 algorithm identifiers (SM1 and SM4 modes, SM2, SM3, RSA).
// clang-format off
constexpr uint64_t kBoundaries[] = {
    0, 1, 2, 3, 4, 7, 8, 9, 11, 12, 15, 16, 17, 31, 32, 33, 63, 64, 65, 96, 127, 128, 255, 256, 1024, 4096,
    65535, 65536, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff, 0x100000000,
    0x7fffffffffffffff, 0x8000000000000000, 0xffffffffffffffff};
// clang-format on
constexpr uint64_t kAlgorithmIds[] = {0x101, 0x102, 0x104, 0x108,   0x110,   0x401,   0x402,
                                      0x404, 0x408, 0x410, 0x10000, 0x20100, 0x20200, 0x20400};

// Sizes of the token records' fields and their neighbours.
constexpr std::size_t kRecordLengths[] = {1,  7,  8,  15,  16,  17,  31,  32,  33,  63, 64,
                                          65, 96, 97, 127, 128, 129, 160, 255, 256, 257};

// Sizes passed through spend: up to kCallBudget bytes are granted as asked, and past it each
// request shrinks to at most 256 bytes.
constexpr std::size_t kOneMiB = 1024 * 1024;
constexpr std::size_t kCallBudget = 4 * kOneMiB;

// Keeps the low `bits` bits, e.g. maskTo(0x100000000, 32) is 0; at 64 or more the value is
// unchanged, which also avoids an undefined shift by 64.
uint64_t maskTo(uint64_t value, unsigned bits) { return bits >= 64 ? value : value & ((uint64_t{1} << bits) - 1); }

// Wire width of each integer type code; 'b' is 1 bit so booleans draw 0 or 1, and every other
// code, 'i' and 'u' among them, gets 32.
unsigned bitsOf(char type) {
    switch (type) {
    case 'y':
        return 8;
    case 'b':
        return 1;
    case 'n':
    case 'q':
        return 16;
    case 'x':
    case 't':
        return 64;
    default:
        return 32;
    }
}

// Declared ahead because appendMembers and appendArray recurse back into it.
int appendValue(sd_bus_message *message, const std::string &type, ArgumentValues &values, ArgumentPlace place);

// Appends the members of a structure or dictionary entry.
int appendMembers(sd_bus_message *message, char kind, const std::string &contents, ArgumentValues &values,
                  ArgumentPlace place) {
    // kind is 'r' for a structure or 'e' for a dict entry; contents are the member types without
    // brackets, e.g. "uay" for "(uay)".
    if (int r = sd_bus_message_open_container(message, kind, contents.c_str()); r < 0)
        return r;
    for (std::size_t at = 0; at < contents.size();) {
        // A zero length would leave `at` where it is and loop forever, so malformed contents end
        // the append with -EINVAL.
        const std::size_t length = completeTypeLength(contents.c_str() + at);
        if (length == 0)
            return -EINVAL;
        if (int r = appendValue(message, contents.substr(at, length), values, place); r < 0)
            return r;
        at += length;
    }
    return sd_bus_message_close_container(message);
}

int appendArray(sd_bus_message *message, const std::string &element, ArgumentValues &values, ArgumentPlace place) {
    // A byte array is appended in one piece from bytes(), which is also where RandomValues records
    // the array for a following length.
    if (element == "y") {
        const std::vector<uint8_t> bytes = values.bytes(place);
        return sd_bus_message_append_array(message, 'y', bytes.data(), bytes.size());
    }
    if (int r = sd_bus_message_open_container(message, 'a', element.c_str()); r < 0)
        return r;
    // Any other array draws its element count from the source and appends each element separately.
    const std::size_t count = values.arrayLength(element, place);
    for (std::size_t i = 0; i < count; ++i) {
        if (int r = appendValue(message, element, values, place); r < 0)
            return r;
    }
    return sd_bus_message_close_container(message);
}

int appendValue(sd_bus_message *message, const std::string &type, ArgumentValues &values, ArgumentPlace place) {
    // A positive answer means the source appended the value itself, a negative one is an error
    // passed up, and zero falls through to generic generation.
    if (const int known = values.appendKnown(message, type, place); known != 0)
        return known < 0 ? known : 0;
    // Nested values keep the argument index but are never top level, so ZeroValues sets only a
    // top-level first 'u'.
    const ArgumentPlace inner{place.argument, false};
    switch (type[0]) {
    case 'a':
        return appendArray(message, type.substr(1), values, inner);
    case '(':
        // substr(1, size - 2) drops the enclosing brackets.
        return appendMembers(message, 'r', type.substr(1, type.size() - 2), values, inner);
    case '{':
        return appendMembers(message, 'e', type.substr(1, type.size() - 2), values, inner);
    case 'v': {
        // The source picks the carried type; it becomes the variant's contents signature and is
        // then filled like any other type.
        const std::string carried = values.variantType(place);
        if (int r = sd_bus_message_open_container(message, 'v', carried.c_str()); r < 0)
            return r;
        if (int r = appendValue(message, carried, values, inner); r < 0)
            return r;
        return sd_bus_message_close_container(message);
    }
    case 's':
        return sd_bus_message_append_basic(message, 's', values.text(place).c_str());
    case 'o':
        return sd_bus_message_append_basic(message, 'o', values.objectPath(place).c_str());
    case 'g':
        return sd_bus_message_append_basic(message, 'g', values.signatureText(place).c_str());
    case 'h': {
        // sd-bus sends a duplicate; the daemon receives a descriptor of its
        // own that it must not keep.
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -errno;
        const int r = sd_bus_message_append_basic(message, 'h', &fd);
        ::close(fd);
        return r;
    }
    case 'd': {
        const double real = values.real(place);
        return sd_bus_message_append_basic(message, 'd', &real);
    }
    case 'y': {
        // number yields 64 bits; the cast keeps only the byte that goes on the wire.
        const auto byte = static_cast<uint8_t>(values.number('y', place));
        return sd_bus_message_append_basic(message, 'y', &byte);
    }
    case 'n':
    case 'q': {
        const auto word = static_cast<uint16_t>(values.number(type[0], place));
        return sd_bus_message_append_basic(message, type[0], &word);
    }
    case 'x':
    case 't': {
        const uint64_t wide = values.number(type[0], place);
        return sd_bus_message_append_basic(message, type[0], &wide);
    }
    case 'b': {
        // Only the low bit is kept, so the boolean is sent as the int 0 or 1.
        const int truth = static_cast<int>(values.number('b', place) & 1);
        return sd_bus_message_append_basic(message, 'b', &truth);
    }
    case 'i':
    case 'u': {
        const auto value = static_cast<uint32_t>(values.number(type[0], place));
        return sd_bus_message_append_basic(message, type[0], &value);
    }
    default:
        return -EINVAL;
    }
}

}  // namespace

// Length of the first complete type in `signature`: 0 for an empty string, a closing bracket or a
// container that never closes; e.g. "a(uay)s" gives 1 + 5 = 6. Any other character counts as 1, so
// unknown codes reach appendValue's default.
std::size_t completeTypeLength(const char *signature) {
    switch (signature[0]) {
    case '\0':
    case ')':
    case '}':
        return 0;
    case 'a': {
        const std::size_t element = completeTypeLength(signature + 1);
        return element == 0 ? 0 : element + 1;
    }
    case '(':
    case '{': {
        const char close = signature[0] == '(' ? ')' : '}';
        std::size_t at = 1;
        // A '\0' before the closer makes the member length 0, which returns 0 instead of reading
        // past the end.
        while (signature[at] != close) {
            const std::size_t member = completeTypeLength(signature + at);
            if (member == 0)
                return 0;
            at += member;
        }
        return at + 1;
    }
    default:
        return 1;
    }
}

int appendArguments(sd_bus_message *message, const char *signature, ArgumentValues &values) {
    values.beginCall();
    std::size_t argument = 0;
    // `argument` counts top-level complete types; only these places are marked top level.
    for (std::size_t at = 0; signature[at] != '\0'; ++argument) {
        const std::size_t length = completeTypeLength(signature + at);
        if (length == 0)
            return -EINVAL;
        if (int r = appendValue(message, std::string(signature + at, length), values, {argument, true}); r < 0)
            return r;
        at += length;
    }
    return 0;
}

// Example: for signature "uu" only the first 'u' gets firstU_; the second and any nested 'u' get
// 0.
uint64_t ZeroValues::number(char type, ArgumentPlace place) {
    return place.argument == 0 && place.topLevel && type == 'u' ? firstU_ : 0;
}

// Out of 8 draws: 2 take a boundary, 1 an algorithm id, 3 a small number from 0 to 300 and 2 raw
// randomness, each masked to the type's width.
uint64_t RandomValues::anyNumber(unsigned bits) {
    switch (pick(8)) {
    case 0:
    case 1:
        return maskTo(kBoundaries[pick(std::size(kBoundaries))], bits);
    case 2:
        return maskTo(kAlgorithmIds[pick(std::size(kAlgorithmIds))], bits);
    case 3:
    case 4:
    case 5:
        return maskTo(pick(301), bits);
    default:
        return maskTo(random_(), bits);
    }
}

// Out of 96 rolls: 16 give 0, 32 a record-field length, 24 up to 300, 16 from 300 to 4096, 7 from
// 4097 to 65536 and 1 from 65537 up to 1 MiB.
std::size_t RandomValues::anyLength() {
    const std::size_t roll = pick(96);
    if (roll < 16)
        return 0;
    if (roll < 48)
        return kRecordLengths[pick(std::size(kRecordLengths))];
    if (roll < 72)
        return pick(301);
    if (roll < 88)
        return 300 + pick(3797);
    if (roll < 95)
        return 4097 + pick(61440);
    return 65537 + pick(kOneMiB - 65536);
}

std::string RandomValues::word(std::size_t length, const std::string &alphabet) {
    std::string out(length, ' ');
    for (char &c : out) {
        // An empty alphabet means printable ASCII, 0x20 to 0x7e.
        c = alphabet.empty() ? static_cast<char>(0x20 + pick(0x5f)) : alphabet[pick(alphabet.size())];
    }
    return out;
}

std::size_t RandomValues::spend(std::size_t wanted) {
    // Example: with 4,100,000 bytes spent, a request for 200,000 would pass the 4,194,304 budget,
    // so only 256 are granted.
    const std::size_t granted = spent_ + wanted <= kCallBudget ? wanted : std::min<std::size_t>(wanted, 256);
    spent_ += granted;
    return granted;
}

uint64_t RandomValues::number(char type, ArgumentPlace) {
    const std::size_t at = ++handedOut_;
    // handedOut_ numbers each value drawn; a 'u' drawn right after a byte array returns that
    // array's length unless oneIn(3) holds, so length fields often match their data. Example:
    // bytes() sets arrayAt_ 5 with 32 bytes, and the next number call sees at 6 and returns 32.
    if (type == 'u' && arrayAt_ != 0 && at == arrayAt_ + 1 && !oneIn(3))
        return arrayLength_;
    return anyNumber(bitsOf(type));
}

double RandomValues::real(ArgumentPlace) {
    ++handedOut_;
    // Zero, a negative, values near both ends of the double range and a plain fraction.
    static constexpr double kReals[] = {0.0, -1.0, 1e308, -1e-308, 3.5};
    return kReals[pick(std::size(kReals))];
}

std::string RandomValues::text(ArgumentPlace) {
    ++handedOut_;
    // Out of 16: 2 empty, 1 a 64-character hex string, 1 a decimal number, 1 a medium printable
    // string, 1 a long run of one letter, 1 a certificate-like wrapper, and 9 short mixed strings.
    switch (pick(16)) {
    case 0:
    case 1:
        return "";
    case 2:
        return word(64, "0123456789abcdef");
    case 3:
        return std::to_string(anyNumber(32));
    case 4:
        // Large strings pass through spend so one call cannot grow past the budget.
        return word(spend(256 + pick(3842)));
    case 5:
        return std::string(spend(65536 + pick(65536)), 'A' + static_cast<char>(pick(26)));
    case 6:
        return "-----BEGIN CERTIFICATE-----\n" + word(pick(200), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef0123456789+/=") +
               "\n-----END CERTIFICATE-----\n";
    default: {
        // Printable ASCII with some multi-byte UTF-8.
        std::string s;
        const std::size_t length = 1 + pick(40);
        for (std::size_t i = 0; i < length; ++i) {
            // About one character in ten becomes a three-byte UTF-8 sequence, so the byte length
            // can exceed `length`.
            if (oneIn(10))
                s += "\xE4\xB8\xAD";
            else
                s.push_back(static_cast<char>(0x20 + pick(0x5f)));
        }
        return s;
    }
    }
}

std::vector<uint8_t> RandomValues::bytes(ArgumentPlace) {
    std::vector<uint8_t> out(spend(anyLength()));
    // The array counts as a drawn value and its position and size are remembered for number().
    arrayAt_ = ++handedOut_;
    arrayLength_ = out.size();
    switch (pick(8)) {
    case 0:
        break;  // all zero
    case 1:
        std::fill(out.begin(), out.end(), uint8_t{0xff});
        break;
    default:
        // Filled 8 bytes per random draw; the last chunk copies only what is left, e.g. 3 bytes
        // for a 19-byte array.
        for (std::size_t i = 0; i < out.size(); i += 8) {
            const uint64_t chunk = random_();
            std::memcpy(out.data() + i, &chunk, std::min<std::size_t>(8, out.size() - i));
        }
        break;
    }
    return out;
}

std::size_t RandomValues::arrayLength(const std::string &element, ArgumentPlace) {
    // The bus takes no message with more than 16 descriptors (it drops the
    // connection that sends one).
    if (element.find('h') != std::string::npos)
        return pick(2);
    // Out of 8: 2 empty, 5 with 1 to 4 elements, 1 with 5 to 16.
    switch (pick(8)) {
    case 0:
    case 1:
        return 0;
    case 7:
        return 5 + pick(12);
    default:
        return 1 + pick(4);
    }
}

std::string RandomValues::variantType(ArgumentPlace) {
    // The fixed set of carried types, including a structure and a dictionary, so variants exercise
    // nested containers.
    static const char *const kCarried[] = {"u", "s", "ay", "t", "(uay)", "as", "b", "i", "o", "a{su}"};
    return kCarried[pick(std::size(kCarried))];
}

std::string RandomValues::objectPath(ArgumentPlace) {
    std::string path;
    // Zero to three segments of 1 to 12 characters each; no segment gives the root path "/".
    const std::size_t parts = pick(4);
    for (std::size_t i = 0; i < parts; ++i) {
        path += "/" + word(1 + pick(12), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_");
    }
    return path.empty() ? "/" : path;
}

// Any signature but the empty one.
std::string RandomValues::signatureText(ArgumentPlace) { return signature(""); }

std::string RandomValues::completeType(int depth) {
    static constexpr char kBasic[] = "ybnqiuxtdsog";
    const std::size_t roll = pick(20);
    // Half the rolls, and every roll at depth 2, give a basic type, so containers nest at most two
    // levels deep.
    if (depth >= 2 || roll < 10)
        return std::string(1, kBasic[pick(sizeof kBasic - 1)]);
    if (roll < 13)
        return "ay";
    if (roll == 13)
        return "h";
    if (roll == 14)
        return "v";
    if (roll < 17)
        return "a" + completeType(depth + 1);
    if (roll < 19) {
        std::string members;
        for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) {
            members += completeType(depth + 1);
        }
        return "(" + members + ")";
    }
    // Dict keys are always basic types, as D-Bus requires.
    return "a{" + std::string(1, kBasic[pick(sizeof kBasic - 1)]) + completeType(depth + 1) + "}";
}

std::string RandomValues::signature(const std::string &unlike) {
    for (;;) {
        std::string made;
        for (std::size_t i = 0, n = pick(5); i < n; ++i) {
            made += completeType(0);
        }
        // Retries until the result differs from `unlike` and has at most two 'h' characters; n can
        // be 0, giving the empty signature when that is allowed.
        if (made != unlike && std::count(made.begin(), made.end(), 'h') <= 2)
            return made;
    }
}
