/*
 * Holds a reference on a cluster record for as long as a StepCluster points at it, and deletes a
 * table's StepClusters with the table.
 */
#include "cm/ScaleAcross.h"

#include "lib/config/ZvMCluster.h"

StepCluster::StepCluster(ZvMCluster *cluster, ScaleAcross::ArrivalState state)
    : _cluster(cluster), _state(state) {
    if (_cluster != nullptr) _cluster->get_ref("StepCluster::StepCluster");
}

StepCluster::~StepCluster() {
    if (_cluster != nullptr) _cluster->rel_ref("StepCluster::~StepCluster");
}

ScaleAcrossClusterStates::~ScaleAcrossClusterStates() {
    for (int i = 0; i < _clusters.size(); i++) delete _clusters[i];
}
