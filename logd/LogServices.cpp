/*
 * Holds the process's one LogServices, built on first use.
 */
#include "LogServices.h"

LogServices &LogServices::instance()
{
    static LogServices services;
    return services;
}
