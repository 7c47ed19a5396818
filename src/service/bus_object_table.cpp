#include "bus_objects.h"
#include "bus_service.h"

// Registration order of the objects. The Cryptographic, Certificate, TLCP
// and Manager objects take rows 3 to 6, in that order, after the module
// object.
const BusObjectEntry kBusObjectTable[] = {
    {"/org/zantor/Corvane1/Session", "org.zantor.Corvane1.Session", sessionObjectVtable},
    {"/org/zantor/Corvane1", "org.zantor.Corvane1", moduleObjectVtable},
};

const std::size_t kBusObjectTableSize = sizeof kBusObjectTable / sizeof kBusObjectTable[0];
