#pragma once
// The table of the media-server device's containers: one row per container
// (its id prefix, its class and what sets it apart), made in the order they
// are tried.

#include "HttpUPnPExtension.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class ClientCache;
class HttpUPnPServer;

std::vector<std::unique_ptr<HttpUPnPExtension>> MakeUPnPContainers(HttpUPnPServer& server, ClientCache& cache,
                                                                   uint32_t peerId,
                                                                   const std::atomic<int32_t>& updateId);
