// The platform layer's result type: what it says about a failure, and that a
// value is never read from a failure.
#include <gtest/gtest.h>

#include <string>

#include "platform/status.h"

namespace {

using platform::Result;
using platform::Status;

TEST(Status, SuccessCarriesNoCodeAndEachKindAnswersOnlyForItself) {
    EXPECT_TRUE(Status().ok());
    // A code given along with Ok is dropped: 31 goes in, 0 comes out.
    EXPECT_EQ(Status(Status::Kind::Ok, 31).osCode(), 0);
    struct Case {
        Status::Kind kind;
        // Null for Other, which is checked only by every named predicate answering false.
        bool (Status::*predicate)() const;
    };
    const Case cases[] = {
        {Status::Kind::NotFound, &Status::notFound},
        {Status::Kind::SharingConflict, &Status::sharingConflict},
        {Status::Kind::LockConflict, &Status::lockConflict},
        {Status::Kind::AccessDenied, &Status::accessDenied},
        {Status::Kind::AlreadyExists, &Status::alreadyExists},
        {Status::Kind::Other, nullptr},
    };
    for (const Case& c : cases) {
        // The same code goes with each kind, so the predicates must answer from the kind and not
        // from the number.
        const Status s(c.kind, 53);
        EXPECT_FALSE(s.ok());
        EXPECT_EQ(s.osCode(), 53);
        // Six statuses meet five predicates, and only the matching pair may answer true.
        for (const Case& other : cases) {
            if (other.predicate) {
                EXPECT_EQ((s.*other.predicate)(), other.kind == c.kind) << int(c.kind);
            }
        }
    }
}

TEST(Result, HoldsTheValueOrTheFailure) {
    Result<std::string> good(std::string("bytes"));
    EXPECT_TRUE(good.ok());
    EXPECT_EQ(good.osCode(), 0);
    EXPECT_EQ(*good, "bytes");
    EXPECT_EQ(good->size(), 5u);
    EXPECT_EQ(good.valueOr("other"), "bytes");
    // Comes last because it moves the string out of the result.
    EXPECT_EQ(std::move(good).value(), "bytes");

    const Result<std::string> bad(Status(Status::Kind::NotFound, 2));
    EXPECT_FALSE(bad.ok());
    EXPECT_TRUE(bad.notFound());
    EXPECT_EQ(bad.osCode(), 2);
    EXPECT_EQ(bad.valueOr("fallback"), "fallback");
}

TEST(ResultDeathTest, AValueIsNeverReadFromAFailureNorAFailureMadeOfSuccess) {
    const Result<int> bad(Status(Status::Kind::Other, 31));
    // A death test runs the statement in a child process and passes only if that dies; the empty
    // pattern accepts whatever it prints.
    EXPECT_DEATH((void)bad.value(), "");
    EXPECT_DEATH(Result<int>{Status()}, "");
}

}  // namespace
