// The consumable-resource operations of a modification request: one amount
// on every task (ConsumableCpus, ConsumableMemory), which a running step may
// only lower, correcting its machines' accounting; and a whole statement of
// an idle step's requirements (resources, node_resources, dstg_resources).
// Every node, task and requirement is checked before anything changes, so
// a refusal leaves the step and its machines as they were. Each runs under
// the queues lock and the step's lock (write); the machines' locks are
// taken inside.
#include <string>
#include <vector>

#include "cm/daemon/JobFlagsCommand.h"
#include "cm/daemon/StepOrders.h"
#include "cm/machine/cmMachine.h"
#include "cm/request/ModifyJobCommand.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvClass.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvError.h"
#include "lib/job/ConsumableStatement.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const FUNCTION = "ModifyJobInboundTransaction::do_command";

// True for the master task of a parallel step, which is not given a requirement by these
// operations. In a step of another mode the master task is changed like the rest.
bool passedOver(cmStep *step, Task *task) {
    return step->mode() == Step::PARALLEL && task->taskType() == Task::MASTER;
}

// The catalogue's number 219 of set 2 is the "is ignored because" text
// below: this one is always the program's own.
string bothStatements(const char *name) {
    string text;
    return dprintfToBuf(text,
                        "%1$s: 7315-590 Syntax error: The consumable resource \"%2$s\" is "
                        "specified by both the \"resources\" and \"node_resources\" statements.\n",
                        dprintf_command(), name);
}

// The reason goes in before the sentence's full stop, so a why text begins in lower case and ends
// without punctuation. The caller sends the result with code -28.
string ignored(cmStep *step, const char *why) {
    string text;
    return dprintfToBuf(text, 2, 219,
                        "%1$s: 7315-590 The request to modify the job step %2$s is ignored "
                        "because %3$s.\n",
                        dprintf_command(), step->id(), why);
}

const char *const NOT_SPECIFIED = "the consumable resource is not specified";
const char *const TOO_LITTLE =
    "its previously required consumable resource is less than to be "
    "decreased";
const char *const NOT_ZERO = "the consumable resource can't be set to zero";
const char *const NOT_CHANGED = "the consumable resource not changed";

// The statement keyword of an operation, as a job names it.
const char *statementKeyword(int op) {
    // Any code but the two named here reads as "resources", so the result holds only for the three
    // statement operations, the ones apply() sends to modifyStatement().
    return op == NODE_RESOURCES   ? "node_resources"
           : op == DSTG_RESOURCES ? "dstg_resources"
                                  : "resources";
}

// One task's change, noted while the checks run and carried out once they have all passed. The
// pointers belong to the step, whose lock stays held in between.
struct TaskChange {
    Task *task;
    ZvResourceReq *req;  // null: a new requirement
    uint64_t amount;
};

// The accounting correction for one node's machines. It is noted for a running step alone and
// after the sign check, so decrease is not negative here and can be cast to unsigned.
struct NodeChange {
    Node *node;
    int64_t decrease;
    uint64_t amount;  // the first holding task's new amount
};

// Lowers what the step holds of the resource on each machine of the node
// and, under enforcement, tells each machine's job-queue daemon.
void correctMachines(cmStep *step, const char *name, int op, const NodeChange &c) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    // Without a cluster stanza nothing counts as enforced: the accounting is still corrected, but
    // no order is queued.
    const bool enforced =
        cluster != nullptr && (cluster->enforceCpu() != 0 || cluster->enforceMemory() != 0);
    Node::machine_cursor_t link = nullptr;
    for (Machine *m = c.node->getFirstMachine(link); m != nullptr;
         m = c.node->getNextMachine(link)) {
        auto *machine = dynamic_cast<ZvMachine *>(m);
        // An entry that is not a ZvMachine has none of this accounting and is passed over.
        if (machine == nullptr) continue;
        // One machine's lock at a time, released before the next is taken. The total and the
        // step's share change under the same hold, so a reader with the lock sees both old or both
        // new.
        ZV_MACHINE_LOCK_WRITE(machine->machineLock(), machine->name());
        ZvResource *res = machine->getResource(name, 0);
        if (res != nullptr) {
            ZvResource::ZvResourceUsage &use = res->usage();
            // The total falls by the difference, while the step's own entry below is set to the
            // new amount. A step going from 4 to 3 takes 1 off the total and is left with an entry
            // of 3.
            use.amount.decreaseReal(static_cast<uint64_t>(c.decrease));
            const std::string id(step->id());
            use.by_step.erase(id);
            use.by_step[id] = c.amount;
            if (enforced) {
                dprintfx(DBG_ALWAYS, "Prepare to send UpdateOSTRABCommand to Schedd.\n");
                // Read after the decrease and still under the machine's lock, so the order carries
                // the total this step's change has just produced.
                const auto real = static_cast<int64_t>(use.amount.getReal());
                machine->queueSchedd(new UpdateOSTRABCommand(step->id(), op, real));
            }
        }
        ZV_MACHINE_LOCK_RELEASE(machine->machineLock(), machine->name());
    }
}

}  // namespace

// A negative value is a decrease and any other value is the new amount. The first loops only check
// and note what to do in tasks and nodes; the step, its machines and the record change after the
// last possible refusal. Keep new checks in the first part.
ModifyJobInboundTransaction::Outcome ModifyJobInboundTransaction::modifyConsumable(cmStep *step) {
    const bool cpus = CmdT == CONSUMABLE_CPUS;
    const char *name = cpus ? "ConsumableCpus" : "ConsumableMemory";
    // The value's width follows the operation: an int for the CPUs, 64 bits for the memory. The
    // replacement element further down has to keep the same type.
    const int64_t wanted = cpus ? static_cast<int64_t>(intValue(0)) : int64Value(0);
    dprintfx(DBG_JOBQUEUE | DBG_DETAIL, "Modify %s to be %lld\n", name,
             static_cast<long long>(wanted));
    // A step may be neither running-like nor idle-like. An amount that is not negative then leaves
    // the requirements it already has as they are.
    const bool running = step->isRunningLike();
    const bool idle = step->isIdleLike();
    auto refuse28 = [](const string &text) {
        Outcome o = refusal(-28);
        o.message = text;
        return o;
    };

    std::vector<TaskChange> tasks;
    std::vector<NodeChange> nodes;
    int64_t decrease = 0;
    // What the job-queue daemon will be told. It stays the requested value unless that was a
    // decrease, which is replaced by the amount left.
    int64_t forwarded = wanted;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *node = step->getFirstNode(nc); node != nullptr; node = step->getNextNode(nc)) {
        // A resource the node itself requires came from node_resources; putting it on the tasks
        // too would state it at both levels, so the request is refused.
        if (node->getResourceReq(name, 0) != nullptr) return refuse28(bothStatements(name));
        bool holds = false;
        uint64_t first_amount = 0;
        UiList<Task>::cursor_t tc = nullptr;
        for (Task *task = node->getFirstTask(tc); task != nullptr; task = node->getNextTask(tc)) {
            ZvResourceReq *req = task->getResourceReq(name, 0);
            if (req == nullptr) {
                // Only a master task without the requirement is skipped. One that has it goes on
                // and is changed like the other tasks.
                if (passedOver(step, task)) continue;
                // A missing requirement leaves nothing to decrease, and a running step cannot gain
                // one. Otherwise the task gets a new requirement of the wanted amount.
                if (wanted < 0 || running) return refuse28(ignored(step, NOT_SPECIFIED));
                tasks.push_back({task, nullptr, static_cast<uint64_t>(wanted)});
                continue;
            }
            // Signed, so that the subtractions below can fall under zero and be caught.
            const auto held = static_cast<int64_t>(req->amount());
            uint64_t amount = req->amount();
            if (wanted < 0) {
                // With 4 held, -1 leaves 3: the task gets 3, the daemon is told 3 and the machines
                // give back 1. With -5 the result is -1 and the request is refused. With -4
                // nothing is left, which an idle step may have but a running one may not.
                const int64_t left = held + wanted;
                if (left < 0) return refuse28(ignored(step, TOO_LITTLE));
                if (left == 0 && running) return refuse28(ignored(step, NOT_ZERO));
                forwarded = left;
                amount = static_cast<uint64_t>(left);
                decrease = -wanted;
            } else if (idle) {
                // An idle step may go up as well as down, as it has no machine accounting to
                // correct here.
                amount = static_cast<uint64_t>(wanted);
            } else if (running) {
                // With 4 held, a wanted 3 gives a difference of 1 and is accepted. A wanted 6
                // gives -2: the amount stays at 4 and the sign check after the task loop refuses
                // the request.
                const int64_t difference = held - wanted;
                if (difference == 0) return refuse28(ignored(step, NOT_CHANGED));
                if (difference > 0) amount = static_cast<uint64_t>(wanted);
                decrease = difference;
            }
            tasks.push_back({task, req, amount});
            // The first task holding the resource supplies the figure that becomes the step's
            // entry on each machine of the node.
            if (!holds) first_amount = amount;
            holds = true;
            dprintfx(DBG_ALWAYS, "State is %s, running like %d.\n", Step::stateName(step->state()),
                     running ? 1 : 0);
        }
        // For a step that is not running, nodes stays empty and no machine is touched.
        if (!running) continue;
        // A running step's amount is only lowered.
        if (decrease < 0) return refuse28(ignored(step, TOO_LITTLE));
        if (holds) nodes.push_back({node, decrease, first_amount});
    }

    // Nothing below refuses, so the noted changes are carried out in full.
    for (const TaskChange &c : tasks) {
        if (c.req == nullptr)
            c.task->addResourceReq(new ZvResourceReq(name, c.amount));
        else
            c.req->amount(c.amount);
    }
    for (const NodeChange &c : nodes) correctMachines(step, name, CmdT, c);
    if (forwarded != wanted) {
        // The daemon is told the amount, not the decrease.
        Element *amount = cpus ? Element::allocate_int(static_cast<int>(forwarded))
                               : Element::allocate_int64(forwarded);
        // The old element is given up before its slot is filled again. CmdElemList is set to the
        // new one as well, or its first entry would go on pointing to the deallocated element.
        record->value_list[0]->deallocate();
        record->value_list[0] = amount;
        CmdElemList[0] = amount;
    }
    step->recreate_step_vector = 1;
    return Outcome();
}

ModifyJobInboundTransaction::Outcome ModifyJobInboundTransaction::modifyStatement(cmStep *step) {
    const string text = textValue(0);
    const char *keyword = statementKeyword(CmdT);
    dprintfx(DBG_JOBQUEUE | DBG_DETAIL, "Modify %s to be \"%s\".\n", modifyKeyword(CmdT),
             text.c_str());
    std::unique_ptr<ZvError> error;
    std::vector<std::pair<std::string, uint64_t>> reqs;
    string line;
    // An empty text is not parsed and leaves reqs empty. The loops further down then clear the
    // requirements and add none, so this is how a statement is removed.
    if (!text.empty()) {
        ConsumableEntries entries;
        const int status = ParseConsumableResourceNameCount(text.c_str(), entries);
        if (status == CONSUMABLE_NO_MEMORY) {
            error = std::make_unique<ZvError>(dprintfToBuf(
                line, 1, 10, "%1$s: 7315-010 Unable to allocate memory.\n", dprintf_command()));
        } else if (status != CONSUMABLE_PARSED) {
            error = std::make_unique<ZvError>(dprintfToBuf(
                line, 2, 220,
                "%1$s: 7315-355 The string \"%2$s\" associated with the \"%3$s\" keyword does "
                "not contain valid consumable resources information.\n",
                dprintf_command(), text.c_str(), keyword));
        }
        const uint64_t warn = DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG;
        for (size_t i = 0; error == nullptr && i < entries.names.size(); i++) {
            const char *n = entries.names[i].c_str();
            // One invalid name refuses the whole statement, including the entries before it, since
            // nothing has been changed yet.
            if (entries.name_flags[i] & CONSUMABLE_NAME_INVALID) {
                error = std::make_unique<ZvError>(
                    dprintfToBuf(line, 2, 147,
                                 "%1$s: The string \"%2$s\" is not a valid consumable resource "
                                 "name. Ignoring this resource.\n",
                                 dprintf_command(), n));
                break;
            }
            // A repeated name is only logged; the entry's amount is still examined.
            if (entries.name_flags[i] & CONSUMABLE_NAME_REPEATED)
                dprintfx(warn, 2, 148,
                         "%1$s: The consumable resource \"%2$s\" is specified more than once. "
                         "Accepting only the first specification.\n",
                         dprintf_command(), n);
            // Tested before the invalid flag, so an entry carrying both is accepted with the
            // amount the parser set, and a warning is logged.
            if (entries.amount_flags[i] & CONSUMABLE_AMOUNT_TOO_LARGE) {
                dprintfx(warn, 2, 149,
                         "%1$s: The value associated with consumable resource \"%2$s\" is "
                         "greater than INT64_MAX. It is set to: %3$lld.\n",
                         dprintf_command(), n, static_cast<long long>(entries.amounts[i]));
            } else if (entries.amount_flags[i] & CONSUMABLE_AMOUNT_INVALID) {
                error = std::make_unique<ZvError>(dprintfToBuf(
                    line, 2, 178,
                    "%1$s: The value associated with consumable resource \"%2$s\" is not "
                    "valid.\n",
                    dprintf_command(), n));
                break;
            }
            reqs.emplace_back(entries.names[i], static_cast<uint64_t>(entries.amounts[i]));
        }
    }
    // Runs only when the whole text was accepted, so a syntax error is reported ahead of a
    // conflict or a class limit. The first refusal ends the loop.
    for (size_t i = 0; error == nullptr && i < reqs.size(); i++)
        error = checkStatementEntry(step, reqs[i].first.c_str(), reqs[i].second);
    if (error != nullptr) {
        Outcome o = refusal(-28);
        o.message = error->text();
        return o;
    }

    UiList<Node>::cursor_t nc = nullptr;
    for (Node *node = step->getFirstNode(nc); node != nullptr; node = step->getNextNode(nc)) {
        if (CmdT == NODE_RESOURCES) {
            // The new statement replaces the old one instead of merging with it: a node that
            // required two resources and gets a statement naming one keeps only that one.
            node->clearResourceReqList();
            for (const auto &r : reqs)
                node->addResourceReq(new ZvResourceReq(r.first.c_str(), r.second));
            continue;
        }
        UiList<Task>::cursor_t tc = nullptr;
        for (Task *task = node->getFirstTask(tc); task != nullptr; task = node->getNextTask(tc)) {
            // The master task of a parallel step keeps whatever it has, even a requirement of its
            // own, unlike in modifyConsumable().
            if (passedOver(step, task)) continue;
            task->clearResourceReqList();
            for (const auto &r : reqs)
                task->addResourceReq(new ZvResourceReq(r.first.c_str(), r.second));
        }
    }
    step->recreate_step_vector = 1;
    // Last, because it may put the step back into the queues, where it should stand with its new
    // requirements.
    releaseModifyHold(step);
    return Outcome();
}

// The checks run from the conflicts between keywords to the class limit, and the first that fails
// is returned. It changes nothing, so modifyStatement() can call it for each entry before touching
// the step.
std::unique_ptr<ZvError> ModifyJobInboundTransaction::checkStatementEntry(cmStep *step,
                                                                          const char *name,
                                                                          uint64_t amount) {
    string line;
    const bool node_level = CmdT == NODE_RESOURCES;
    if (node_level) {
        ZvCluster *cluster = ZvConfig::this_cluster;
        // A resource found in the cluster stanza is a floating one, shared by the cluster and not
        // tied to a node.
        if (cluster != nullptr && cluster->getResource(name, 0) != nullptr)
            return std::make_unique<ZvError>(dprintfToBuf(
                line, 2, 218,
                "%1$s: 7315-589 Syntax error: The floating resource \"%2$s\" cannot be "
                "specified using the \"%3$s\" keyword.\n",
                dprintf_command(), name, "node_resources"));
        // One task stands for the others, and it is one that passedOver() does not skip: a
        // non-master task in a parallel step, the master task otherwise.
        Task *task =
            step->mode() == Step::PARALLEL ? step->getAnyNonMasterTask() : step->masterTask();
        if (task != nullptr && task->getResourceReq(name, 0) != nullptr)
            return std::make_unique<ZvError>(bothStatements(name));
    } else {
        UiList<Node>::cursor_t nc = nullptr;
        // The first node stands for the others; modifyStatement() gives each node the same list.
        Node *first = step->getFirstNode(nc);
        if (first != nullptr && first->getResourceReq(name, 0) != nullptr)
            return std::make_unique<ZvError>(bothStatements(name));
    }
    const string &class_name = step->stepVars().jobClass();
    auto *stanza = static_cast<ZvClass *>(ZvConfig::get_stanza(class_name.c_str(), ZV_ClassType));
    // Without a stanza there is no class limit to check, so the entry passes.
    if (stanza == nullptr) return nullptr;
    uint64_t most = 0;
    // The limit itself is allowed: with a maximum of 8, an amount of 8 passes and 9 is refused. A
    // class that sets no maximum for the resource refuses no amount.
    const bool over = stanza->maxResource(node_level, name, most) && amount > most;
    // The comparison's result is already in over, so the reference can be given back once for both
    // ways out.
    stanza->rel_ref(FUNCTION);
    if (!over) return nullptr;
    return std::make_unique<ZvError>(
        dprintfToBuf(line, 2, 229,
                     "%1$s: 7315-596 The amount of the \"%2$s\" resource requested exceeds the "
                     "maximum allowed for the \"%3$s\" class.\n",
                     dprintf_command(), name, class_name.c_str()));
}

void ModifyJobInboundTransaction::releaseModifyHold(cmStep *step) {
    // A step without the modify hold is left in its place, and its daemon gets no flags order from
    // here.
    if (!step->modifyHold()) return;
    cm::thecm->dequeue_step(step);
    step->clearModifyHold();
    const int holds = Step::FLAG_MOVE_JOB_HOLD | Step::FLAG_SYSTEM_HOLD | Step::FLAG_USER_HOLD;
    // The step is admitted again only if no other hold remains and it is idle. With a user hold,
    // for example, it goes back into the queues without passing through add_to_user().
    if ((step->flags() & holds) == 0 && step->state() == STATE_IDLE) {
        step->dequeue_usergroup_notqueued();
        cm::thecm->add_to_user(step);
    }
    cm::thecm->enqueue_step(step);
    // Built after the hold was cleared, so that it is made from the step's new flags.
    step->queueScheddOrder(new JobFlagsCommand(step), "The flags order");
    cm::thecm->inbound_updated_queue = 1;
}
