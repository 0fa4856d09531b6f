// The intake of a local scale-across cluster, A, for the copies of jobs
// the main cluster M distributes: M names node2 its job-queue daemon, and
// so does B, a local cluster like A. node1 is A's daemon, node3 runs none,
// node4 is nobody's.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Printer.h"
#include "tests/cm/IntakeFixture.h"
#include "tests/peers/JobStreams.h"

class DistributedCopyTest : public IntakeFixture {
protected:
    void SetUp() override {
        config_prefix = std::string(
                            "cluster M {\n  MAIN_SCALE_ACROSS_CLUSTER = true\n"
                            "  INBOUND_HOSTS = node2\n}\n"
                            "cluster A {\n  LOCAL = true\n") +
                        (takes_scale_across_jobs ? "  ALLOW_SCALE_ACROSS_JOBS = true\n" : "") +
                        "}\ncluster B {\n  ALLOW_SCALE_ACROSS_JOBS = true\n"
                        "  INBOUND_HOSTS = node2\n}\n"
                        "machine node3 {\n  SCHEDD_RUNS_HERE = false\n}\nmachine node4 {\n}\n";
        IntakeFixture::SetUp();
    }

    // Job 1 of host with one idle step, as the main cluster distributes it.
    static JobSpec copy(const char *host = "node2", const char *from = "M",
                        bool scale_across = true, bool distribute = true) {
        StepSpec step{0};
        step.scale_across = scale_across;
        step.distribute = distribute;
        JobSpec j = job(host, 1, {step});
        j.submitting_cluster = from;
        return j;
    }

    // Whether the job list handed in by sender was taken whole;
    // a refusal logs the intake's line.
    bool handIn(const JobSpec &spec, const char *sender, PrinterToBuffer &log) {
        Machine *peer = Machine::find_machine(sender, 0);
        EXPECT_NE(peer, nullptr);
        JobListStream s(jobListBytes({spec}, ListEnd::INTEGER));
        const int rc = cm::receive_steps(s.get(), &received, JobNewCmd, peer);
        const std::string id = spec.host + ".1";
        const std::string line = "Job " + id + " discarded because its schedd host, " + spec.host +
                                 ", is not the machine the connection came from, " + sender + ".\n";
        if (rc == 1) {
            EXPECT_EQ(received.size(), 1);
            if (received.size() == 1) {
                EXPECT_EQ(std::string(received[0]->id()), id);
            }
        } else {
            EXPECT_EQ(received.size(), 0);
            EXPECT_EQ(log.count(line), 1u) << log.text();
        }
        return rc == 1;
    }

    bool takes_scale_across_jobs = true;
};

class NoScaleAcrossJobsTest : public DistributedCopyTest {
protected:
    void SetUp() override {
        takes_scale_across_jobs = false;
        DistributedCopyTest::SetUp();
    }
};
