// The exerciser's six task bodies: each prints its label and the scheduler's simulated time
// (standard date text) and returns no result. In real time there is no simulated time: the
// body then throws, and its runner reports "Task ended with an exception. Will cleanup.".
// Called on runner threads; they keep no state.
#pragma once

#include "commons/scheduler/qvScheduler.h"

#include <string>

namespace qorvel::scheduler {

// Prints label + the standard date text of the simulated time of the task's scheduler.
class TestLabelledTaskBody : public qvSchedulerRunnableTask {
public:
    std::shared_ptr<qvSchedulerRunResult> run(qvSchedulerDTask& task,
                                              qvSchedulerDTime& time) override;

protected:
    explicit TestLabelledTaskBody(const char* label) : gLabel(label) {}

private:
    const char* const gLabel;
};

class TestTime : public TestLabelledTaskBody {
public:
    TestTime() : TestLabelledTaskBody("***daily has started at ") {}
};
class TestEveryMonth_Runnabletask : public TestLabelledTaskBody {
public:
    TestEveryMonth_Runnabletask()
        : TestLabelledTaskBody("***Task TestTime_EveryMonth has started at ") {}
};
class TestEveryYear_Runnabletask : public TestLabelledTaskBody {
public:
    TestEveryYear_Runnabletask()
        : TestLabelledTaskBody("***Task TestTime_EveryYear has started at ") {}
};
class TestOnetime_Runnabletask : public TestLabelledTaskBody {
public:
    TestOnetime_Runnabletask() : TestLabelledTaskBody("***Task TestOnetime has started at ") {}
};
class TestEveryMins_Runnabletask : public TestLabelledTaskBody {
public:
    TestEveryMins_Runnabletask()
        : TestLabelledTaskBody("***Task TestTime_EveryMins has started at ") {}
};
class TestEveryMonthLastDay_Runnabletask : public TestLabelledTaskBody {
public:
    TestEveryMonthLastDay_Runnabletask()
        : TestLabelledTaskBody("***Task TestTime_EveryMonthLastDay has started at ") {}
};

}  // namespace qorvel::scheduler
