#include "editor/PostSpectrumComponent.h"

PostSpectrumComponent::PostSpectrumComponent (const DisplayData* data) : displayData (data) {}

PostSpectrumComponent::~PostSpectrumComponent() = default;
