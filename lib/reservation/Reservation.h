// Bodies: lib/reservation/Reservation.cpp (own), platform/zvapi/reservation/Reservation.cpp.
// The library's advance reservation (object type ZV_ReservationType, 100),
// from which the central manager derives cmReservation. Values that other
// threads may read while they change go through the locked setters below,
// each of which holds the reservation's lock for write around its one change;
// readers take the lock for read themselves, and the getters take no lock.
//
// The system's own parts (setters, alternates, resources, first occurrence,
// reference counts) are in lib/reservation/Reservation.cpp; construction,
// destruction and the stream form are the library's, in
// platform/zvapi/reservation/.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "lib/config/ZvResourceList.h"
#include "lib/job/ResourceReqList.h"
#include "lib/reservation/RecurringSchedule.h"
#include "lib/reservation/ReservationCodes.h"
#include "lib/sdo/Context.h"
#include "lib/thread/Semaphore.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class HxBlock;

// A step bound to a reservation: its identifier and the occurrence it named
// (-1 for none).
struct ReservationBoundStep {
    string step_id;
    int occurrence = -1;
};

class Reservation : public Context {
public:
    Reservation();
    explicit Reservation(const string &id);
    // Gives back the references held on the first occurrence and the blocks.
    ~Reservation() override;

    ZV_Type sub_type() override { return ZV_ReservationType; }
    using Context::type_name;
    const char *type_name() const override { return "Reservation"; }

    // Stream form (the library's): the ZV_VarReservation attributes.
    // The Halvex blocks, the first occurrence, the recurrence rule and the
    // interrupted occurrences do not travel.
    Element *fetch(ZV_Specification spec) override;
    int do_insert(ZV_Specification spec, Element *el) override;

    // Logged as "+REF(RES)" / "-REF(RES)" with the identifier under
    // DBG_REFCOUNT; rel_ref deletes the reservation at 0.
    int get_ref(const char *label) override;
    int rel_ref(const char *label) override;

    // Mails about a failed set-up; the base sends none.
    virtual void setupErrorMail(Vector<string> &) {}

    // For the readers that take the lock themselves (ZV_RES_LOCK_READ), as
    // those that send the whole reservation do.
    Semaphore &reservationLock() RETURN_CAPABILITY(reservation_lock) { return reservation_lock; }

    // Moved after every change of what a step's overlap test reads of any
    // reservation (its state, times, type, machines and their bits, first
    // occurrence) and after every value decoded: two reads alike, no such
    // test can answer otherwise in between. Any thread; no lock.
    static uint64_t overlapStamp();
    // One more such change, made after it (a caller writing the machines
    // through getReservationMachines, say).
    static void overlapChanged();

    // ---- Getters: no lock; callers that race with the setters hold the
    // reservation's lock for read. ----
    const char *getReservationID() const { return reservation_id.c_str(); }
    reservation_state_code getReservationStatus() const { return status; }
    reservation_state_code getResStateFlag() const { return res_state_flag; }
    int getReservationMode() const { return mode; }
    int isModeShared() const { return (mode & RESERVATION_SHARED) != 0; }
    int isModeRemoveOnIdle() const { return (mode & RESERVATION_REMOVE_ON_IDLE) != 0; }
    int getReservationDuration() const { return duration; }
    time_t getReservationExpiration() const { return expiration; }
    time_t getActualReservationStartTime() const { return actual_start_time; }
    time_t getActualReservationEndTime() const { return actual_end_time; }
    int getOccurrenceID() const { return occurrence_id; }
    int getReservationUpdateCount() const { return update_count; }
    time_t getReservationModificationTime() const { return modification_time; }
    const char *getReservationLastModifiedBy() const { return last_modified_by.c_str(); }
    HxBlock *getReservationHxBlock() const { return hx_block; }
    Reservation *getFirstOccurrence() const { return first_occurrence; }
    const char *getNotificationProgram() const { return notification_program.c_str(); }
    const char *getNotificationProgramArgs() const { return notification_program_args.c_str(); }
    const char *getContainerJobStepId() const { return container_job_step_id.c_str(); }
    int getReservationFlexibleUserNumNodes() const { return flexible_num_nodes; }
    Vector<string> &getReservationFlexibleUserHostList() { return flexible_host_list; }
    const char *getReservationFlexibleUserJCF() const { return flexible_jcf.c_str(); }
    const char *getReservationFlexibleUserHostFile() const { return flexible_host_file.c_str(); }
    const char *getReservationFlexibleUserFloatingResList() const {
        return flexible_floating_res_list.c_str();
    }
    ZV_reservation_data getReservationFlexibleUserSelectionMethod() const {
        return flexible_selection_method;
    }
    // Entry i of the blocks belongs to entry i of the times (null when the
    // alternate has no block); entry i of the nodes likewise, for
    // alternates given by machine names.
    SimpleVector<time_t> &getAlternateResourceTimes() { return alternate_times; }
    SimpleVector<Vector<string>> &getAlternateNodes() { return alternate_nodes; }
    SimpleVector<HxBlock *> &getAlternateHxBlocks() { return alternate_hx_blocks; }
    ZvResourceList &getResourceList() { return resources; }

    // ---- Locked setters: each takes and releases the lock (write). ----
    void setReservationStatus(reservation_state_code state);
    void setResStateFlag(reservation_state_code state);
    void setActualReservationStartTime(time_t t);
    void setActualReservationEndTime(time_t t);
    void incrementReservationUpdateCount();
    // Counts as an update too.
    void setReservationModificationTime(time_t t);
    void reservationLastModifiedBy(const string &user);
    void setOccurrenceID(int n);
    void setModeShared(int on);
    void setModeRemoveOnIdle(int on);
    void setReservationDuration(int seconds);
    void setReservationExpiration(time_t t);
    void setNotificationProgram(const string &program);
    void setNotificationProgramArgs(const string &args);
    void setContainerJobStepId(const string &id);
    void setReservationFlexibleUserNumNodes(int n);
    void setReservationFlexibleUserHostList(const Vector<string> &hosts);
    void setReservationFlexibleUserJCF(const string &file);
    void setReservationFlexibleUserHostFile(const string &file);
    void setReservationFlexibleUserFloatingResList(const string &list);
    void setReservationFlexibleUserSelectionMethod(ZV_reservation_data method);
    // Holds a reference on the block (null for none) in place of the previous.
    void setReservationHxBlock(HxBlock *block);
    // Appends an alternate; a block given gets a reference. A null block is
    // appended as well, so that times and blocks keep pairing by index.
    void addAlternate(time_t t, HxBlock *block);
    void addAlternate(time_t t, const Vector<string> &nodes);
    void addResource(const string &name, int amount);
    // The history-pending occurrences become the one given (none for -1).
    void setHistoryPendingOccurrence(int occurrence);

    // ---- Unlocked: callers serialise them with the other changes. ----
    ZvResource *getResource(const string &name, int mpl_id) {
        return resources.getResource(name, mpl_id);
    }
    // Holds a reference on the occurrence (null for none) in place of the
    // previous one.
    void setFirstOccurrence(Reservation *occurrence);

    // ---- Recurrence, times and machines, as the steps' overlap tests read
    // them. Set while the reservation is built or changed, which callers
    // serialise with the readers (the global reservation index's lock). ----
    // A reservation with a rule recurs; the rule is owned (null: none).
    bool isRecurringReservation() const { return recurrence != nullptr; }
    RecurringSchedule *getRecurringSchedule() const { return recurrence.get(); }
    void setRecurringSchedule(RecurringSchedule *rule) { recurrence.reset(rule); }
    // Set on an object that carries its own current values.
    int getCopyMod() const { return copy_mod; }
    void setCopyMod(int on) { copy_mod = on; }
    time_t getReservationStartTime() const { return start_time; }
    void setReservationStartTime(time_t t) {
        start_time = t;
        overlapChanged();
    }
    int getReservationSetupTime() const { return setup_time; }
    void setReservationSetupTime(int seconds) {
        setup_time = seconds;
        overlapChanged();
    }
    time_t getReservationSetupBeginTime() const { return start_time - setup_time; }
    // A waiting flexible reservation ends at its expiration, when it has one;
    // any other at its start plus its duration.
    time_t getReservationEndTime() const {
        if (isFlexibleReservation() && status == RESERVATION_WAITING && expiration != -1)
            return expiration;
        return start_time + duration;
    }
    // A caller that changes them calls overlapChanged after.
    Vector<string> &getReservationMachines() { return machine_names; }
    // Occurrence numbers taken out of the recurrence.
    SimpleVector<int> &getInterruptedOccurrences() { return interrupted_occurrences; }
    // Occurrences whose history the owning job-queue daemon has still to
    // record (the removal order carries them).
    Vector<int> &getHistoryPendingOccurrences() { return history_pending_occurrences; }
    int getReservationType() const { return reservation_type; }
    // The machine of the job-queue daemon that owns the reservation.
    const char *scheddHost() const { return schedd_host.c_str(); }
    void scheddHost(const string &host) { schedd_host = host; }
    void setReservationType(int type) {
        reservation_type = type;
        overlapChanged();
    }
    bool isFlexibleReservation() const { return reservation_type == 2; }
    int resourceCount() const { return resources.resourceCount(); }
    // The object whose values are current: a recurring reservation's first
    // occurrence, when it has one and is not itself a copy; else itself.
    Reservation *getCurrentOccurrence() {
        if (isRecurringReservation() && !copy_mod && first_occurrence != nullptr)
            return first_occurrence;
        return this;
    }

    // ---- Requests and bound steps: changed under the reservation's lock
    // (write) by their owners; read by holders of the queues lock. ----
    // What the reservation asks of the cluster's floating resources, one
    // request per name (the list holds a reference on each).
    ResourceReqList &getResourceRequirements() { return resource_reqs; }
    int resourceReqCount() const { return resource_reqs.size(); }
    // Hands each request to visit in order while it answers true.
    template <class Visit>
    void forAllResourceRequirements(Visit visit) {
        UiList<ZvResourceReq>::cursor_t c = nullptr;
        for (ZvResourceReq *r = resource_reqs.first(c); r != nullptr; r = resource_reqs.next(c))
            if (!visit(r)) return;
    }
    // The steps bound to the reservation, in the order they were bound.
    std::vector<ReservationBoundStep> &getBoundSteps() { return bound_steps; }

protected:
    // The history name is "Lock for Reservation %s" with the identifier.
    Semaphore reservation_lock;

    string reservation_id;

    // State below changes under reservation_lock (write), except during
    // construction and decoding.
    reservation_state_code status = RESERVATION_WAITING;
    reservation_state_code res_state_flag = RESERVATION_WAITING;
    int mode = RESERVATION_DEFAULT_MODE;
    int duration = 0;
    time_t expiration = -1;  // -1: does not expire
    time_t actual_start_time = 0;
    time_t actual_end_time = 0;
    int occurrence_id = -1;  // -1: not an occurrence
    int update_count = 0;
    time_t modification_time = 0;
    string last_modified_by;
    HxBlock *hx_block = nullptr;  // counted
    string notification_program;
    string notification_program_args;
    string container_job_step_id;
    int flexible_num_nodes = 0;
    Vector<string> flexible_host_list;
    string flexible_jcf;
    string flexible_host_file;
    string flexible_floating_res_list;
    ZV_reservation_data flexible_selection_method = RESERVATION_BY_NODE;
    SimpleVector<time_t> alternate_times;
    SimpleVector<Vector<string>> alternate_nodes;
    SimpleVector<HxBlock *> alternate_hx_blocks;  // each counted, or null
    ZvResourceList resources;

    std::unique_ptr<RecurringSchedule> recurrence;
    int copy_mod = 0;
    time_t start_time = 0;
    int setup_time = 0;
    Vector<string> machine_names;
    SimpleVector<int> interrupted_occurrences;
    Vector<int> history_pending_occurrences;
    int reservation_type = 0;
    ResourceReqList resource_reqs;
    std::vector<ReservationBoundStep> bound_steps;
    string schedd_host;

    // Changed by setFirstOccurrence only; counted.
    Reservation *first_occurrence = nullptr;

private:
    // Runs change between the traced write lock and its release; function
    // and line name the calling setter in the trace.
    template <class Change>
    void lockedChange(const char *function, int line, Change change);
};
