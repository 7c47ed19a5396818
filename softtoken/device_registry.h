// Tokens known in a state directory and which of them are inserted.
#pragma once

#include <string>
#include <vector>

#include "fs_util.h"
#include "token_state.h"

namespace softtoken {

struct PresentToken {
    std::string name;
    FileId presence;  // identity of this insertion
};

// Names of all created tokens, sorted.
std::vector<std::string> listTokens(const std::string &stateDir);
// Inserted tokens (created and marked present), sorted by name.
std::vector<PresentToken> listPresentTokens(const std::string &stateDir);
bool tokenExists(const std::string &stateDir, const std::string &name);
// True when inserted; *presence identifies this insertion.
bool tokenPresent(const std::string &stateDir, const std::string &name, FileId *presence);

// Changes made by the control command. Each returns an empty string or a
// message saying why it failed.
std::string createToken(const std::string &stateDir, const std::string &name, const std::string &adminPin,
                        const std::string &userPin, uint32_t maxRetries);
std::string insertToken(const std::string &stateDir, const std::string &name);
std::string removeToken(const std::string &stateDir, const std::string &name);
std::string deleteToken(const std::string &stateDir, const std::string &name);

}  // namespace softtoken
