// One object of a query's answer as its callers see it: the system's own
// object it was decoded into (a Job, or a Step of it), and the contained
// objects that the first and next codes of zv_get_data walk.
#pragma once

#include <memory>
#include <vector>

class Context;
class Job;
class Step;

class QueryObject {
public:
    enum Kind : int { JOB, STEP };

    // A job of the answer, with one member per step; takes a reference on
    // the job, given back by the destructor.
    explicit QueryObject(Job *job);
    ~QueryObject();
    QueryObject(const QueryObject &) = delete;
    QueryObject &operator=(const QueryObject &) = delete;

    Kind kind() const { return _kind; }
    // The decoded objects; null when the object is of the other kind.
    Job *job() const { return _kind == JOB ? _job : nullptr; }
    Step *step() const { return _step; }
    const std::vector<std::unique_ptr<QueryObject> > &members() const { return _members; }

    // zv_get_data's work: 0 with *out set, or non-zero with *out untouched
    // (-1 for a code this kind of object does not serve, -2 when a copy
    // cannot be allocated). Moves the object's own walking cursors.
    int getData(int code, void *out);

private:
    explicit QueryObject(Step *step) : _kind(STEP), _step(step) {}
    int jobData(int code, void *out);
    int stepData(int code, void *out);

    Kind _kind;
    Job *_job = nullptr;    // referenced, for JOB
    Step *_step = nullptr;  // owned by the job, for STEP
    std::vector<std::unique_ptr<QueryObject> > _members;
    // The next member (JOB) or machine name (STEP) a next code hands out.
    size_t _cursor = 0;
};
