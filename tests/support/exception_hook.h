#pragma once
// Catching what the message layer's handlers throw, for tests that expect or
// forbid such failures.

#include <exception>
#include <string>
#include <vector>

#include "platform/message_window.h"

namespace test_support {

// Sets the exception hook to add each exception's text to `texts`; the test
// clears the hook (SetExceptionHook(nullptr)) before `texts` goes.
inline void CollectHookedExceptions(std::vector<std::string>& texts) {
    platform::SetExceptionHook([&texts](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            texts.push_back(x.what());
        }
    });
}

}  // namespace test_support
