// Any text as a q5sim description file (JSON from a user, or a damaged file), and as a --fault
// option. Files are not touched: content files are only named and the persistence folder is not
// made. A description that is accepted must make a working product.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Simulator/ProductDescription.h"
#include "Simulator/SimulatedProduct.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    sim::ProductDescription description;
    std::string error;
    // A smaller memory bound than q5sim's keeps each run quick; the checks are the same.
    if (sim::ParseProductDescription(text, "/nonexistent", description, error, 1 << 20)) {
        if (!sim::ValidateProduct(description, error)) {
            std::abort();  // Parse accepted what the product would refuse
        }
        auto product = std::make_shared<sim::SimulatedProduct>(std::move(description));
        if (product->ArmedFaults() != product->Description().faults.size()) {
            std::abort();
        }
    } else if (error.empty()) {
        std::abort();  // every refusal gives its reason
    }
    sim::Fault fault;
    error.clear();
    if (!sim::ParseFaultOption(text, fault, error) && error.empty()) {
        std::abort();
    }
    return 0;
}
