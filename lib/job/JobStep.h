// What a job is made of: a job step carries its step variables and its
// number within the job. A Step is a job step that is a list of one.
#pragma once

#include "lib/job/StepVars.h"
#include "lib/sdo/Context.h"

class AttributeBuffer;
class Job;

class JobStep : public Context {
public:
    JobStep() : _number(0), _job(nullptr) {}
    ~JobStep() override {}

    Element *fetch(ZV_Specification spec) override;
    using Context::fetch;
    // What fetch gives, written without an element.
    int write_variable(NetStream &s, ZV_Specification spec) override;
    // write_variable's form gathered into out, and the step variables'
    // whole element form; -1 where the class has no such form. A class that
    // changes write_variable changes this the same way.
    virtual int gather(AttributeBuffer &out, ZV_Specification spec);
    int do_insert(ZV_Specification spec, Element *el) override;
    // The step variables are read into the job step's own record.
    int decode(ZV_Specification spec, NetStream &s) override;
    JobStep *asJobStep() override { return this; }

    virtual JobStep *getFirstJobStep() = 0;
    virtual JobStep *getNextJobStep() = 0;
    virtual int size() = 0;

    StepVars &stepVars() { return _stepVars; }
    int number() const { return _number; }
    void number(int n) { _number = n; }
    // The job whose step list holds this step; not referenced. Set by
    // Job::addStep, cleared by Job::removeStep.
    Job *job() const { return _job; }
    void job(Job *j) { _job = j; }

private:
    int _number;
    Job *_job;
    StepVars _stepVars;
};
