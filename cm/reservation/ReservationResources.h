// Moves one of a reservation's floating-resource requests between the
// cluster and the reservation: INCREASE_RESOURCE takes it from the cluster's
// resource of that name (what is available at most), DECREASE_RESOURCE
// gives back what the reservation holds and has not handed out. Used for
// one traversal of the reservation's requests (forAllResourceRequirements)
// by its builder, under the builder's locks; it takes none of its own.
#pragma once

#include "lib/util/String.h"

class ZvCluster;
class ZvResourceReq;
class cmReservation;

enum ReservationReqFunctor_flag_bits : int {
    INCREASE_RESOURCE = 1,
    DECREASE_RESOURCE = 2,
};

class ReservationResources {
public:
    // func names the builder in every log line; cluster and res must be
    // given.
    ReservationResources(const char *func, int flag, ZvCluster *cluster, cmReservation *res);
    // Always true: the traversal goes on with the next request.
    bool operator()(ZvResourceReq *req);

private:
    string _func;
    int _flag;
    ZvCluster *_cluster;
    cmReservation *_cmres;
};
