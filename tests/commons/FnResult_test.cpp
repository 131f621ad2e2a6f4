/*
 * Pins the exact texts, values and type relations of four small building blocks: function results,
 * three-way truth values, comparison constants and the exception family. The tests share no state
 * of their own and can run in any order. Tables of cases feed loops with non-fatal checks, so one
 * bad row does not hide the rows after it. Results are built from exceptions as well as from plain
 * text, which ties the first tests to the message rules checked in the last one.
 */
#include "commons/FnResult.h"
#include "commons/CompareResultType.h"
#include "commons/Trilian.h"
#include "commons/cusTrilian.h"
#include "commons/qorvelError.h"
#include "commons/qorvelException.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace qorvel::commons;

TEST(FnResult, TextForms) {
    struct Case {
        FnResult r;
        const char* text;
    };
    // The third argument picks the prefix of a failure: 1 gives "Internal Error:", 2 gives "Setup
    // Error:", while 0 and the unlisted 7 fall back to "Error:". A success ignores it, so code 2
    // with flag true still reads "Ok x". An absent message prints as "null" after a failure, but a
    // default-built result has nothing after the colon.
    const Case cases[] = {
        {FnResult(true), "Ok "},
        {FnResult(true, "done"), "Ok done"},
        {FnResult(false, "x", 1), "Internal Error:x"},
        {FnResult(false, "x", 2), "Setup Error:x"},
        {FnResult(false, "x", 0), "Error:x"},
        {FnResult(false, "x", 7), "Error:x"},
        {FnResult(true, "x", 2), "Ok x"},
        {FnResult(false, std::nullopt), "Error:null"},
        {FnResult(), "Error:"},
        {FnResult("plain"), "Error:plain"},
        {FnResult(std::string("setup"), FnResult::SETUPERROR), "Setup Error:setup"},
        {FnResult(static_cast<const char*>(nullptr)), "Error:null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.r.getErrorString(), c.text);
    EXPECT_EQ(FnResult(true).toString(), "Ok ");
    // In C++ a literal converts to bool more readily than to std::string, so without a better
    // overload this call would produce a success with no message.
    EXPECT_FALSE(FnResult("a literal is a message, not a flag").gOk);
}

TEST(FnResult, ExceptionConstructorsAndAppending) {
    EXPECT_EQ(*FnResult("open", qorvelException("denied")).gErrorMessage, "open:denied");
    // An exception without a message adds the word "null" after the colon instead of leaving the
    // text open-ended.
    EXPECT_EQ(*FnResult("open", qorvelException()).gErrorMessage, "open:null");
    EXPECT_EQ(*FnResult(qorvelException()).gErrorMessage, "null");
    EXPECT_EQ(*FnResult(std::runtime_error("rt")).gErrorMessage, "rt");
    FnResult k("m", qorvelError("e"), FnResult::INTERNALERROR);
    EXPECT_EQ(k.getErrorString(), "Internal Error:m:e");

    FnResult r(false, "a");
    r.AddToErrorString("b");
    EXPECT_EQ(*r.gErrorMessage, "ab");
    // Absent text is appended as the four letters "null", and an absent start is treated the same
    // way below: null plus "x" becomes "nullx".
    r.AddToErrorString(std::nullopt);
    EXPECT_EQ(*r.gErrorMessage, "abnull");
    FnResult n(false, std::nullopt);
    n.AddToErrorString("x");
    EXPECT_EQ(*n.gErrorMessage, "nullx");
    // Reinitialising replaces both flag and message, so nothing of "abnull" survives.
    r.RealConstructor(true, "again", 0);
    EXPECT_EQ(r.getErrorString(), "Ok again");
}

TEST(Trilian, ValuesConversionsAndTexts) {
    EXPECT_FALSE(Trilian::toBoolean(nullptr));
    EXPECT_TRUE(Trilian::toBoolean(&Trilian::True));
    EXPECT_FALSE(Trilian::Other.toBoolean());
    EXPECT_EQ(Trilian::fromBoolean(false).toString(), "False");
    EXPECT_EQ(Trilian::Other.toString(), "Other");
    EXPECT_EQ(cusTrilian::fromBoolean(true).toString(), "trTrue");
    EXPECT_EQ(cusTrilian::trOther.toString(), "trOther");
    // Comparing addresses shows that conversions hand out references to the shared constants, not
    // copies.
    EXPECT_EQ(&Trilian::Other.tocusTrilian(), &cusTrilian::trOther);
    EXPECT_EQ(&Trilian::True.tocusTrilian(), &cusTrilian::trTrue);
    EXPECT_EQ(&cusTrilian::trFalse.toTrilian(), &Trilian::False);
    EXPECT_FALSE(cusTrilian::toBoolean(nullptr));
    EXPECT_TRUE(cusTrilian::trTrue == cusTrilian::fromBoolean(true));
    EXPECT_FALSE(cusTrilian::trTrue == cusTrilian::trFalse);
}

TEST(CompareResultType, Constants) {
    struct Case {
        // Held by reference, so the checks run on the shared constant itself.
        const CompareResultType& c;
        const char* name;
        int compare;
        bool startsWith;
    };
    const Case cases[] = {
        {CompareResultType::SubsetOf, "SubsetOf", -1, false},
        {CompareResultType::SupersetOf, "SupersetOf", 1, true},
        {CompareResultType::Equals, "Equals", 0, true},
        {CompareResultType::PerfectLessThan, "PerfectLessThan", -1, false},
        {CompareResultType::PerfectGreaterThan, "PerfectGreaterThan", 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.c.getName(), c.name);
        EXPECT_EQ(c.c.getCompareInt(), c.compare);
        EXPECT_EQ(c.c.getIsStartsWith(), c.startsWith);
    }
    // Both constants carry -1 and false in the table, so equality must tell them apart by more
    // than those two values.
    EXPECT_FALSE(CompareResultType::SubsetOf == CompareResultType::PerfectLessThan);
}

TEST(qorvelException, FourConstructorsAndHierarchy) {
    qorvelException none;
    EXPECT_FALSE(none.hasMessage());
    EXPECT_EQ(exceptionMessage(none), std::nullopt);
    EXPECT_EQ(exceptionText(none), "qorvel::commons::qorvelException");

    qorvelInternalError withMessage("File length more than 2GB");
    EXPECT_EQ(std::string(withMessage.what()), "File length more than 2GB");
    EXPECT_EQ(exceptionText(withMessage),
              "qorvel::commons::qorvelInternalError: File length more than 2GB");

    auto cause = std::make_exception_ptr(qorvelException("inner"));
    qorvelError fromCause(cause);
    // With a cause but no message, what() is the cause's class name and message; with its own
    // message, as in "outer" below, that message wins and the cause stays reachable.
    EXPECT_EQ(std::string(fromCause.what()), "qorvel::commons::qorvelException: inner");
    EXPECT_EQ(fromCause.cause(), cause);
    qorvelException both("outer", cause);
    EXPECT_EQ(std::string(both.what()), "outer");
    EXPECT_EQ(both.cause(), cause);
    EXPECT_FALSE(both.stackFrames().empty());

    // Recoverable and unrecoverable roots stay apart.
    EXPECT_THROW(throw qorvelByteBooleanException(), qorvelException);
    EXPECT_THROW(throw qorvelInternalError("x"), std::logic_error);
    EXPECT_THROW(throw fwNoSuchEnumeratedTypeError("Did not find EnVLanguage for id 9"),
                 std::logic_error);
    // EXPECT_THROW can show that a type matches, not that another one does not. The qorvelError
    // handler comes first, so it would take the exception if the two were related.
    bool caughtAsError = false;
    try {
        throw fwNoSuchEnumeratedTypeError("x");
    } catch (const qorvelError&) {
        caughtAsError = true;
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(caughtAsError);
}
