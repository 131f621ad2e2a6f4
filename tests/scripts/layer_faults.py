#!/usr/bin/env python3
"""Faults scripts/check-layers.py must report, one line each naming the file to change, even
after --write-map has rewritten the map: upward links however they are written, includes of a
higher layer or of another test's file, and GoogleTest cases CTest never runs."""
import sys

import faults

SCHED = "src/commons/scheduler/scheduler.cmake"
SCHED_CPP = "src/commons/scheduler/qvScheduler.cpp"
TESTS = "tests/commons/scheduler/scheduler.cmake"
UP = r"links nv_cli of src/commandline/commandline\.cmake \({how}\), which comes after it"
HIGHER_INCLUDE = (r"^src/commons/scheduler/qvScheduler\.cpp \(qv_scheduler\): includes "
                  r"client/Connection\.h of nv_protocol .* comes after qv_scheduler")
HIDDEN_TEST = """#include <gtest/gtest.h>
TEST(Hidden, NeverRun) { EXPECT_TRUE(false); }
"""


def link(text):
    return (SCHED, "append", "\n" + text + "\n")


CASES = [
    ("link through an ALIAS",
     [link("target_link_libraries(qv_scheduler PUBLIC nv::cli)"),
      ("src/commandline/commandline.cmake", "append", "\nadd_library(nv::cli ALIAS nv_cli)\n")],
     [rf"^{SCHED} \(qv_scheduler\): " + UP.format(how=r"as the ALIAS nv::cli")]),
    ("link through an INTERFACE library",
     [link("add_library(qv_scheduler_up INTERFACE)\n"
           "target_link_libraries(qv_scheduler_up INTERFACE nv_cli)\n"
           "target_link_libraries(qv_scheduler PUBLIC qv_scheduler_up)")],
     [rf"^{SCHED} \(qv_scheduler\): " +
      UP.format(how="through the INTERFACE library qv_scheduler_up")]),
    ("link for the users alone",
     [link("target_link_libraries(qv_scheduler INTERFACE nv_cli)")],
     [rf"^{SCHED} \(qv_scheduler\): links nv_cli of src/commandline/commandline\.cmake, which "
      "comes after it"]),
    ("link to the archive's file",
     [link("target_link_libraries(qv_scheduler PRIVATE ${CMAKE_BINARY_DIR}/src/libnv_cli.a)")],
     [rf"^{SCHED} \(qv_scheduler\): " + UP.format(how=r"as the file libnv_cli\.a")]),
    ("link as a generator expression",
     [link("target_link_libraries(qv_scheduler PRIVATE $<TARGET_FILE:nv_cli>)")],
     [rf"^{SCHED} \(qv_scheduler\): " + UP.format(how=r"as \$<TARGET_FILE:nv_cli>")]),
    ("upward include over an upward link",
     [link("target_link_libraries(qv_scheduler PUBLIC nv::cli)"),
      ("src/commandline/commandline.cmake", "append", "\nadd_library(nv::cli ALIAS nv_cli)\n"),
      (SCHED_CPP, "append", '\n#include "client/Connection.h"\n')],
     [rf"^{SCHED} \(qv_scheduler\): " + UP.format(how=r"as the ALIAS nv::cli"), HIGHER_INCLUDE]),
    ("upward include alone",
     [(SCHED_CPP, "append", '\n#include "client/Connection.h"\n')],
     [r"^src/commons/scheduler/qvScheduler\.cpp \(qv_scheduler\): includes client/Connection\.h "
      r"of nv_protocol, which qv_scheduler does not link"]),
    ("a library header's include is the library's fault, not its tests'",
     [("src/commons/scheduler/qvScheduler.h", "append", '\n#include "client/Connection.h"\n')],
     [r"^src/commons/scheduler/qvScheduler\.h \(qv_scheduler\): includes client/Connection\.h "
      r"of nv_protocol, which qv_scheduler does not link \(add the link in " + SCHED]),
    ("a test includes a header another test lists",
     [("tests/commons/scheduler/SchedulerTimes_test.cpp", "append", '\n#include "SimClock.h"\n')],
     [r"^tests/commons/scheduler/SchedulerTimes_test\.cpp \(scheduler_times_test\): includes "
      rf"SimClock\.h, a file of .* that {TESTS} does not list"]),
    ("a link that closes a cycle",
     [("src/commons/core.cmake", "append", "\ntarget_link_libraries(qv_commons PUBLIC nv_cli)\n")],
     [r"^src/commons/core\.cmake \(qv_commons\): links nv_cli of .*comes after it"]),
    ("a test links a program",
     [(TESTS, "append",
       "\ntarget_link_libraries(scheduler_times_test PRIVATE $<TARGET_FILE:TestAll>)\n")],
     [rf"^{TESTS} \(scheduler_times_test\): links the program TestAll of {SCHED} "
      r"\(as \$<TARGET_FILE:TestAll>\); only libraries are linked"]),
    ("a test executable of plain add_executable",
     [("tests/commons/scheduler/Hidden_test.cpp", "create", HIDDEN_TEST),
      (TESTS, "append", "\nadd_executable(scheduler_hidden_test ${_sched}/Hidden_test.cpp)\n"
       "target_link_libraries(scheduler_hidden_test PRIVATE GTest::gtest_main)\n")],
     [r"^tests/commons/scheduler/Hidden_test\.cpp \(scheduler_hidden_test\): GoogleTest cases "
      rf"in a program, which CTest does not list case by case \(declare the test with "
      rf"nv_add_test in {TESTS}"]),
    ("a test inside nv_test_support",
     [("tests/support/TempDir.cpp", "append", "\n" + HIDDEN_TEST)],
     [r"^tests/support/TempDir\.cpp \(nv_test_support\): GoogleTest cases in a library, which "
      r"CTest does not list case by case"]),
    ("a helper of two folders' tests kept outside tests/support/",
     [("tests/commons/circularlist/circularlist.cmake", "replace", "CircularList_test.cpp",
       "CircularList_test.cpp ${CMAKE_SOURCE_DIR}/tests/commons/scheduler/SimClock.h")],
     [r"^tests/commons/scheduler/SimClock\.h: a helper of the tests of tests/commons/circularlist, "
      r"tests/commons/scheduler: move it into tests/support/"]),
    ("a listed file that is missing",
     [("tests/commons/scheduler/SimClock.h", "remove")],
     [rf"^{TESTS}:\d+: Test scheduler_loop_test: tests/commons/scheduler/SimClock\.h does not "
      "exist$"]),
    ("a test file with its own main",
     [("tests/commons/scheduler/SchedulerTimes_test.cpp", "append",
       "\nint main(int, char**) { return 0; }\n")],
     [r"^tests/commons/scheduler/SchedulerTimes_test\.cpp \(scheduler_times_test\): a test file "
      r"with its own main"]),
]


if __name__ == "__main__":
    sys.exit(faults.run_cases(
        CASES, lambda root: [sys.executable, f"{root}/scripts/check-layers.py", "--write-map"],
        summary="check-layers:"))
