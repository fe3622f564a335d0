#include "component.h"

#include <algorithm>

namespace zorvek {

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner)
{
    if (FOwner) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent()
{
    // Each owned component unlinks itself from FComponents as it goes.
    while (!FComponents.empty()) delete FComponents.back();
    if (FOwner) std::erase(FOwner->FComponents, this);
}

}  // namespace zorvek
