// A look-up's answers kept per thread in a fixed number of places, on the
// heap: libkiv.so is also opened by dlopen, and then all of its
// thread-local data must fit the little static room the loader keeps for
// such libraries, where tables of kilobytes do not.
#ifndef KIV_KERNEL_OBJECT_THREADPLACES_INTERNAL_H
#define KIV_KERNEL_OBJECT_THREADPLACES_INTERNAL_H

#include <cstddef>
#include <cstdlib>

template <typename Place, size_t Count>
struct ThreadPlaces {
    Place *places = nullptr;

    // A look-up later in the thread's end makes them again.
    ~ThreadPlaces()
    {
        std::free(places);
        places = nullptr;
    }

    // The thread's places, zeroed at its first look-up; null when that
    // memory could not be had (nothing is kept then).
    Place *get()
    {
        if (!places)
            places = static_cast<Place *>(std::calloc(Count, sizeof(Place)));
        return places;
    }
};

#endif
