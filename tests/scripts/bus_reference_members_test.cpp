// The member table of docs/bus-reference.md ("The members") against the
// daemon's own method tables: every member in table order with its object,
// its in and out signatures (the types of the named arguments), its role and
// its lowest status, so that the table a client author reads stays true.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bus_service.h"

namespace {

// Holds one table row, or one served method rendered in the same text form, so the two can be
// compared field by field. in and out hold the concatenated type signatures with argument names
// dropped.
struct MemberRow {
    std::string object;
    std::string member;
    std::string in;
    std::string out;
    std::string role;
    std::string status;
};

std::string trimmed(const std::string &text) {
    const auto first = text.find_first_not_of(' ');
    // Only spaces are trimmed. An empty or all-space cell gives an empty string.
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::vector<std::string> cellsOf(const std::string &line) {
    std::vector<std::string> cells;
    // substr(1) drops the leading pipe, and getline adds no piece after the final pipe. For
    // example, "| a | b |" gives the cells "a" and "b".
    std::istringstream parts(line.substr(1));
    for (std::string cell; std::getline(parts, cell, '|');)
        cells.push_back(trimmed(cell));
    return cells;
}

// "`u` sid, `(uayay)` key" gives "u(uayay)"; "-" gives "".
std::string signatureOf(const std::string &cell) {
    std::string signature;
    std::istringstream items(cell);
    for (std::string item; std::getline(items, item, ',');) {
        // Only the first backticked run in each comma-separated item counts. An item without a
        // pair of ticks adds nothing.
        const auto open = item.find('`');
        const auto close = item.find('`', open + 1);
        if (open != std::string::npos && close != std::string::npos)
            signature += item.substr(open + 1, close - open - 1);
    }
    return signature;
}

std::string withoutTicks(std::string text) {
    std::erase(text, '`');
    return text;
}

// The rows of the table headed "| object | member |" in the section
// "## The members".
std::vector<MemberRow> documentedRows() {
    std::ifstream reference(BUS_REFERENCE_PATH);
    std::vector<MemberRow> rows;
    bool inSection = false;
    bool inTable = false;
    for (std::string line; std::getline(reference, line);) {
        // Every level-2 heading starts or ends the section; only this exact heading starts it.
        if (line.rfind("## ", 0) == 0)
            inSection = line == "## The members";
        if (!inSection)
            continue;
        // The header row is recognised by its first two cells, and the separator line after it is
        // consumed here so it is never parsed as a row.
        if (line.rfind("| object | member |", 0) == 0) {
            inTable = true;
            std::getline(reference, line);  // the separator
            continue;
        }
        if (!inTable)
            continue;
        // The first line that does not start with a pipe, or a row with fewer than six cells, ends
        // the reading; nothing after it is looked at.
        if (line.empty() || line[0] != '|')
            break;
        const auto cells = cellsOf(line);
        if (cells.size() < 6)
            break;
        rows.push_back(
            {cells[0], withoutTicks(cells[1]), signatureOf(cells[2]), signatureOf(cells[3]), cells[4], cells[5]});
    }
    return rows;
}

std::string objectName(const BusObjectEntry &object) {
    const std::string path = object.path;
    // The root object path is named "module"; any other object is named by its last path segment,
    // so "/x/y/Token" gives "Token".
    return path == "/org/zantor/Corvane1" ? "module" : path.substr(path.rfind('/') + 1);
}

std::string roleText(RoleRule role) {
    switch (role) {
    case RoleRule::Verified:
        return "verified";
    case RoleRule::Admin:
        return "admin";
    case RoleRule::User:
        return "user";
    case RoleRule::Any:
        break;
    }
    // RoleRule::Any, and any value outside the listed cases, is rendered as "-".
    return "-";
}

std::string statusText(const StatusRule &status) {
    // Only the minimum is compared with kAnyStatus. For example, a minimum of 3 with refusal code
    // 7 gives "3, else 7".
    if (status.minimum == kAnyStatus.minimum)
        return "any";
    const std::string minimum = std::to_string(status.minimum);
    if (status.servesUserPinHold)
        return minimum + " (or 2 while held for it, see [Module status](#module-status)), else " +
               std::to_string(status.refusalCode);
    return minimum + ", else " + std::to_string(status.refusalCode);
}

TEST(BusReferenceMembers, TableListsEveryMemberAsTheDaemonServesIt) {
    std::vector<MemberRow> served;
    // The expected order is the order of busObjectTable, then each object's methods in turn; the
    // document table must follow the same order.
    for (const BusObjectEntry *object : busObjectTable()) {
        for (const BusMethod &method : object->methods)
            served.push_back({objectName(*object), method.member, method.in, method.out, roleText(method.role),
                              statusText(method.status)});
    }
    const std::vector<MemberRow> rows = documentedRows();
    // ASSERT stops the test when the counts differ, so the loop below never indexes past either
    // vector.
    ASSERT_EQ(rows.size(), served.size()) << "members in the bus reference's table";
    for (size_t i = 0; i < rows.size(); ++i) {
        // Each failed comparison is labelled with the object and member it concerns.
        SCOPED_TRACE(served[i].object + "." + served[i].member);
        EXPECT_EQ(rows[i].object, served[i].object);
        EXPECT_EQ(rows[i].member, served[i].member);
        EXPECT_EQ(rows[i].in, served[i].in);
        EXPECT_EQ(rows[i].out, served[i].out);
        EXPECT_EQ(rows[i].role, served[i].role);
        EXPECT_EQ(rows[i].status, served[i].status);
    }
}

}  // namespace
