// Arguments for any D-Bus signature, appended to a call from a source of
// values: zero values (the smallest call of every method), or seeded random
// and malformed ones (random and boundary numbers, empty, random and
// oversized strings and byte arrays, structures whose arrays have any
// length), and random signatures for calls of the wrong signature.
#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Where a value goes: its top-level argument, and whether it is that
// argument itself rather than a part of it.
struct ArgumentPlace {
    std::size_t argument = 0;
    bool topLevel = true;
};

// The values of one call's arguments, asked for in signature order.
class ArgumentValues {
public:
    virtual ~ArgumentValues() = default;
    // Called once before the values of each call.
    virtual void beginCall() {}
    // A number for 'y', 'b', 'n', 'q', 'i', 'u', 'x' or 't' (cut to the
    // type's width; 'b' uses only its lowest bit).
    virtual uint64_t number(char type, ArgumentPlace place) = 0;
    virtual double real(ArgumentPlace place) = 0;
    // Valid UTF-8 without NUL.
    virtual std::string text(ArgumentPlace place) = 0;
    // Contents of a byte array ("ay").
    virtual std::vector<uint8_t> bytes(ArgumentPlace place) = 0;
    // Element count of any other array.
    virtual std::size_t arrayLength(const std::string &element, ArgumentPlace place) = 0;
    // The complete type a variant carries.
    virtual std::string variantType(ArgumentPlace place) = 0;
    // May append a value of complete type `type` itself (a value seen
    // elsewhere, say): 1 when it did, 0 when the other functions are to
    // make one, or a negative error number.
    virtual int appendKnown(sd_bus_message *, const std::string &, ArgumentPlace) { return 0; }
    virtual std::string objectPath(ArgumentPlace) { return "/"; }
    virtual std::string signatureText(ArgumentPlace) { return ""; }
};

// Zero numbers, empty strings and arrays, variants holding a zero "u";
// the first argument, when it is a "u", is `firstU` instead.
class ZeroValues : public ArgumentValues {
public:
    explicit ZeroValues(uint32_t firstU = 0) : firstU_(firstU) {}
    uint64_t number(char type, ArgumentPlace place) override;
    double real(ArgumentPlace) override { return 0; }
    std::string text(ArgumentPlace) override { return ""; }
    std::vector<uint8_t> bytes(ArgumentPlace) override { return {}; }
    std::size_t arrayLength(const std::string &, ArgumentPlace) override { return 0; }
    std::string variantType(ArgumentPlace) override { return "u"; }

private:
    uint32_t firstU_;
};

// Seeded random values: the same seed gives the same values in the same
// order. Sizes stay within what one bus message carries (at most 1 MiB per
// string or array).
class RandomValues : public ArgumentValues {
public:
    explicit RandomValues(uint64_t seed) : random_(seed) {}
    void beginCall() override {
        spent_ = 0;
        handedOut_ = 0;
        arrayAt_ = 0;
    }
    uint64_t number(char type, ArgumentPlace place) override;
    double real(ArgumentPlace place) override;
    std::string text(ArgumentPlace place) override;
    std::vector<uint8_t> bytes(ArgumentPlace place) override;
    std::size_t arrayLength(const std::string &element, ArgumentPlace place) override;
    std::string variantType(ArgumentPlace place) override;
    std::string objectPath(ArgumentPlace place) override;
    std::string signatureText(ArgumentPlace place) override;

    // A valid signature of 0 to 4 random complete types (unix fds, variants
    // and dictionaries among them), never equal to `unlike`. Its values
    // carry at most 2 descriptors.
    std::string signature(const std::string &unlike);
    // A boundary, small or wholly random number of `bits` bits.
    uint64_t anyNumber(unsigned bits);
    // A length: empty, small, one of the record sizes and their neighbours,
    // or (rarely) oversized.
    std::size_t anyLength();
    // Printable ASCII from `alphabet` (all of printable ASCII when empty).
    std::string word(std::size_t length, const std::string &alphabet = "");

    // 0 to n-1 (n > 0); true with probability 1/n.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    bool oneIn(std::size_t n) { return pick(n) == 0; }
    std::mt19937_64 &engine() { return random_; }

private:
    std::string completeType(int depth);

    // Bytes of strings and arrays handed out for the current call; past
    // kCallBudget nothing large is handed out, so that no call comes near the
    // bus's message size limit.
    std::size_t spend(std::size_t wanted);

    std::mt19937_64 random_;
    std::size_t spent_ = 0;
    // Values handed out in this call so far, and the position and length
    // of the last byte array: a "u" right after it is mostly its length, as
    // the daemon's methods take an array's length after the array.
    std::size_t handedOut_ = 0;
    std::size_t arrayAt_ = 0;
    std::size_t arrayLength_ = 0;
};

// Length of the complete type at the start of `signature`; 0 when there is
// none or it is malformed.
std::size_t completeTypeLength(const char *signature);

// Appends a value of every complete type of `signature` from `values`.
// 0, or a negative error number.
int appendArguments(sd_bus_message *message, const char *signature, ArgumentValues &values);
