// Method tables of the daemon's bus objects, one per object.
#pragma once

#include <systemd/sd-bus.h>

// "/org/zantor/Corvane1/Session", "org.zantor.Corvane1.Session".
extern const sd_bus_vtable sessionObjectVtable[];
// "/org/zantor/Corvane1", "org.zantor.Corvane1".
extern const sd_bus_vtable moduleObjectVtable[];
