/*
 * Prints one line for each firing, the label followed by the simulated time, and returns null so
 * that the run is recorded.
 */
#include "commons/scheduler/TestTaskBodies.h"

#include "commons/qorvelComn_Dates.h"
#include "commons/qorvelComn_Diagnostics.h"
#include "commons/scheduler/qvSchedulerDTask.h"

namespace qorvel::scheduler {

namespace qc = commons::qorvelComn;

std::shared_ptr<qvSchedulerRunResult> TestLabelledTaskBody::run(qvSchedulerDTask& task,
                                                                qvSchedulerDTime& /*time*/) {
    // Read when the body runs, so it may be later than the time of the pass that fired the task.
    const Date now = task.getScheduler()->getFakeTime();
    qc::printToOut(std::string(gLabel) + qc::standardDateText(now.getTime()));
    return nullptr;
}

}  // namespace qorvel::scheduler
