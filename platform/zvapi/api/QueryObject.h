// One object of a query's answer as its callers see it: the system's own
// object it was decoded into (a Job or a Step of it, a ZvMachine, a
// ZvCluster, an OstrabStat; a machine group is its name and its machines), and the
// contained objects that the first and next codes of zv_get_data walk.
#pragma once

#include <memory>
#include <vector>

#include "lib/util/String.h"

class Context;
class Job;
class OstrabStat;
class Step;
class ZvCluster;
class ZvMachine;

class QueryObject {
public:
    enum Kind : int { JOB, STEP, MACHINE, MACHINE_GROUP, CLUSTER, OSTRAB_STAT };
    typedef std::vector<std::unique_ptr<QueryObject> > Members;

    // A job of the answer, with one member per step.
    explicit QueryObject(Job *job);
    // A machine or a cluster of the answer.
    explicit QueryObject(ZvMachine *machine);
    explicit QueryObject(ZvCluster *cluster);
    // The resource statistics of a step on one machine; zv_get_data serves
    // none of its figures: the tools read the object.
    explicit QueryObject(OstrabStat *stat);
    // A machine group of the answer with its machines.
    QueryObject(const string &group_name, Members machines);
    // Each constructor above takes a reference on the object, which the
    // destructor gives back.
    ~QueryObject();
    QueryObject(const QueryObject &) = delete;
    QueryObject &operator=(const QueryObject &) = delete;

    Kind kind() const { return _kind; }
    // The decoded objects; null when the object is of another kind.
    Job *job() const;
    Step *step() const { return _step; }
    ZvMachine *machine() const;
    ZvCluster *cluster() const;
    OstrabStat *ostrabStat() const;
    const string &groupName() const { return _group_name; }
    const Members &members() const { return _members; }

    // zv_get_data's work: 0 with *out set, or non-zero with *out untouched
    // (-1 for a code this kind of object does not serve, -2 when a copy
    // cannot be allocated). Moves the object's own walking cursors.
    int getData(int code, void *out);

private:
    explicit QueryObject(Step *step) : _kind(STEP), _step(step) {}
    int jobData(int code, void *out);
    int stepData(int code, void *out);
    int machineData(int code, void *out);
    int groupData(int code, void *out);
    int clusterData(int code, void *out);
    // The next member for a first (restarting) or next code.
    int walk(bool first, void *out);

    Kind _kind;
    Context *_context = nullptr;  // referenced: the job, machine or cluster
    Step *_step = nullptr;        // owned by the job, for STEP
    string _group_name;
    Members _members;
    // The next member (or, for a step, machine name) a next code hands out.
    size_t _cursor = 0;
};
