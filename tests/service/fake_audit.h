// In-process stand-in for libaudit's socket functions: records what the
// daemon's audit writer hands over, and can be made to fail.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace fakeaudit {

struct Record {
    int type;
    std::string text;
    int result;
};

void reset();
std::vector<Record> records();
// Texts of the records, in order.
std::vector<std::string> texts();
int openCalls();
int closeCalls();
// Next audit_open fails with errno `error` (0: succeed).
void failOpenWith(int error);
// audit_open answers `fd` without opening anything (-1: open /dev/null).
void openAnswers(int fd);
// audit_log_user_message answers `result` (0: succeed).
void failWritesWith(int result);
// Runs `hook` with the text of each record once it is recorded, outside
// the recorder's lock (so it may write records itself); empty: none.
void onRecord(std::function<void(const std::string &text)> hook);

}  // namespace fakeaudit
