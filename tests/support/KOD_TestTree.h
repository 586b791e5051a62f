// What the device side's tests and benchmarks do with the process's data
// tree: the settings they give every KK link (token group 2, port 6010 on
// both channels, mode 1, the link times 16 and 3 on both sides), and the
// removal of every node below the root.
#ifndef KOD_TEST_TREE_H
#define KOD_TEST_TREE_H

#include <cstdint>

#include "DTS_KKLink.h"
#include "DTS_Root.h"
#include "KOC_ConfigManagerTask.h"

// `ip1`, `ip2` in network order; `role` the link's possible role.
inline void KOD_SetTestLink(DTS_KKLink* link, uint32_t ip1, uint32_t ip2, uint32_t role)
{
    link->SetTokengroup(2);
    link->SetIp1(ip1);
    link->SetIp2(ip2);
    link->SetPort1(6010);
    link->SetPort2(6010);
    link->SetMode(1);
    link->SetPossibleRole(role);
    link->SetTimeout(16);
    link->SetErrorTimeout(3);
    link->SetRedTimeout(16);
    link->SetRedErrorTimeout(3);
}

// Removes and deletes every child of the configuration manager's root.
inline void KOD_ClearTestTree()
{
    KOC_DataTreeGuard guard;
    DTS_Root* root = gConfigManagerTask.Root();
    for (const auto& [index, child] : DTS_TagGroup::ChildMap(root->Children())) {
        root->Remove(child);
        delete child;
    }
    root->UpdateMaps();
}

#endif
