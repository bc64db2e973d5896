// Helpers of the web-service tests: the loopback stand-in as the configured
// service for a test's life (and ScopedEnv, for the environment).
#ifndef TESTS_VXU_VX_SERVICE_SUPPORT_H
#define TESTS_VXU_VX_SERVICE_SUPPORT_H

#include <string>

#include "scoped_env.h"
#include "service_stub.h"

// A stand-in of the service over plain HTTP, configured as the service
// (FLUVANE_SERVICE_URL), with a fixed device identifier.
struct ConfiguredService {
  stub::ServiceStub stub;
  ScopedEnv url{"FLUVANE_SERVICE_URL", stub.baseUrl().c_str()};
  ScopedEnv device{"FLUVANE_DEVICE_ID", "dev-1"};
};

#endif
