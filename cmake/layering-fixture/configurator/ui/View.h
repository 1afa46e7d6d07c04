// A configurator view header.
#pragma once
