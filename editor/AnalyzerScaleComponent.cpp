#include "editor/AnalyzerScaleComponent.h"

AnalyzerScaleComponent::AnalyzerScaleComponent() = default;

AnalyzerScaleComponent::~AnalyzerScaleComponent() = default;
