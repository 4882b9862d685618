// random.choice over the pockets, computed natively while nobody can tell the
// difference from the call.
//
// The standard library's Random.choice(seq) is seq[self._randbelow(len(seq))],
// and its _randbelow draws getrandbits(k), k = len(seq).bit_length(), until the
// number is below len(seq). The native draw does exactly that, calling the
// generator's own getrandbits (the C method, through the generator's type), so
// the numbers drawn and the generator's state afterwards are the same, bit for
// bit, as the call gives. It does so only while `choice` is the standard
// Random.choice bound to an instance of exactly random.Random, the class's
// _randbelow and getrandbits are the standard ones (neither replaced on the
// class nor shadowed on the instance), `len` is the builtin where those
// functions find it, and no profiler, tracer or sys.monitoring tool could see
// the calls; "standard" means identical to what the `random` module held when
// this module was loaded, with code from that module's own file. Anything else
// takes the call.
#pragma once

#include "frame/ref.hpp"
#include "frame/standard_draw.hpp"

namespace gp {

// choice(pockets), natively when the conditions above hold.
Ref draw(PyObject* choice, PyObject* pockets);

// Whether draw(choice, pockets) would compute natively at this moment.
bool draws_natively(PyObject* choice, PyObject* pockets);

}  // namespace gp
