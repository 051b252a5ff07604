/*
 * Holds the two guides as raw string literals, so the Markdown stands here as its reader gets it,
 * line breaks, quotes and indentation included. Including the header matters: a const pointer at
 * namespace scope has internal linkage unless it was first declared extern, and without that
 * declaration other files could not link against these names. Both pointers are set by constant
 * initialisation, before any dynamic initialisation runs, so other static objects may use them
 * while they are being built.
 */
#include "manifest/schema_guides.h"

namespace corvane {

// The text starts right after the opening parenthesis and ends at the first closing parenthesis
// followed by a double quote, so that pair must not occur inside the guide. The formula counts
// attempts from 0: with a delay of 10s and a cap of 30s the waits are 10s, 20s, then 40s cut to
// 30s. Scenarios 1 to 3 name no mode and rely on RestartConfig's default, Limited; the cap marked
// as default, 5m, repeats default_restart_max_delay(). A change to either default has to be
// carried into this text by hand.
const char* const kRestartGuide = R"(Restart policy configuration with exponential backoff for crash loop protection

# Purpose

Automatically restarts failed services with exponential backoff delays to prevent crash loops
(tight infinite restart loops that consume CPU/resources).

**Important**: The restart policy works independently from health checks. Health checks detect
failures and report status; the restart policy decides the recovery actions.

# Timing Configuration

## `mode` - Restart Behavior
Controls whether and how often a failed service is restarted.

- `never`: No restarts (manual intervention required)
- `limited`: Restart up to `attempts` times (recommended)
- `always`: Infinite restarts (use with caution)

**Examples:**
- Critical database: `mode: always`
- Web service: `mode: limited, attempts: 3`
- One-shot job: `mode: never`

## `attempts` - Maximum Restart Attempts
Number of restart attempts before giving up. Only used when `mode: limited`.

**Examples:**
- Web service: `3` (fail fast if broken)
- Background worker: `5` (moderate retry)
- Critical database: `10` (try many times)

## `delay` - Initial Restart Delay
Time to wait before the first restart attempt. Also the base of the exponential backoff.

**Formula**: `actual_delay = delay * 2^attempt_number` (capped at `max_delay`)

**Examples:**
- `"5s"` - Fast recovery for transient failures
- `"30s"` - Slow startup or complex initialization
- `"60s"` - Rate-limited services

## `max_delay` - Maximum Backoff Delay
Caps the exponential backoff growth. Once reached, all subsequent delays use this value.

**Examples:**
- `"1m"` - Quick recovery cycle
- `"5m"` - Standard (default)
- `"30m"` - Very patient (rate-limited APIs)

# Crash Loop Protection

Without delays, a service that crashes immediately restarts in a tight loop:
```text
start → crash → start → crash → start → crash → ... (100% CPU, log flood)
```

With exponential backoff, each failure waits longer before the next attempt:
```text
start → crash → wait 15s → start → crash → wait 30s → start → crash → wait 60s → ...
```

# Real-World Scenarios

## Scenario 1: Critical Database (Many Retries)
```yaml
restart:
  attempts: 10       # Critical service, try many times
  delay: "30s"       # Give the database time to recover
  max_delay: "10m"   # Cap at 10 minutes
```
Delays: 30s, 60s, 120s, 240s, then 600s (capped at max_delay)

## Scenario 2: Fast-Fail Web Service
```yaml
restart:
  attempts: 3        # Fail fast if broken
  delay: "10s"       # Quick first retry
  max_delay: "30s"   # Short cap
```
Delays: 10s, 20s, 30s (capped)

## Scenario 3: Rate-Limited API Client
```yaml
restart:
  attempts: 5        # Moderate retry
  delay: "60s"       # Respect the remote rate limit
  max_delay: "15m"   # Long cap
```
Delays: 60s, 120s, 240s, 480s, 900s (capped)

## Scenario 4: Infinite Restarts (Use Carefully)
```yaml
restart:
  mode: always       # Never give up
  attempts: 0        # Ignored in this mode
  delay: "15s"
  max_delay: "5m"
```
**Warning**: A permanently broken service is restarted forever. Use for:
- Critical infrastructure that must always run
- Services with a known recovery path
- Supervised environments with alerting

## Scenario 5: No Restarts (Manual Recovery)
```yaml
restart:
  mode: never        # Manual intervention required
  attempts: 0
  delay: "15s"
  max_delay: "5m"
```
Use for:
- One-shot jobs and migrations
- Debugging a failing service
- Services that must not run twice

# Common Patterns

**Transient failures** (network blips, temporary locks):
- delay: 5-10s
- attempts: 3-5
- max_delay: 1-2m

**Startup dependencies** (waiting for a database or another service):
- delay: 30-60s
- attempts: 5-10
- max_delay: 5-10m

**Rate-limited services** (external APIs with quotas):
- delay: 1-5m
- attempts: 3-5
- max_delay: 15-30m)";

// The same raw string rule holds here. The three timings are separate: `delay` runs from the start
// of the service to the first check, `interval` from one check to the next, and `timeout` bounds a
// single check. In Scenario 2 the first check comes 45s after the start, later ones 30s apart, and
// one without an answer counts as failed after 5s. All three scenarios keep the timeout below the
// interval. The remarks inside the YAML samples are part of the text, not of the code.
const char* const kHealthCheckGuide = R"(Health check configuration with explicit method selection

# Purpose
Health checks proactively monitor running services to detect failures early.
They report the service's status; the restart policy decides the recovery actions.

# Timing Configuration

## `delay` - Initial Startup Grace Period
Time to wait after the service starts before the first health check.

**Examples:**
- `"0s"` (fast-start web service)
- `"30s"` (slow-start database)
- `"60s"` (heavy application)

## `interval` - Periodic Check Frequency
Time between the health checks after the first one.

**Examples:**
- `"5s"` (critical service)
- `"30s"` (stable service)
- `"60s"` (resource-intensive check)

## `timeout` - Maximum Check Duration
How long to wait for a health check response before it counts as failed.

**Examples:**
- `"3s"` (fast HTTP check)
- `"10s"` (slow command)

# Real-World Scenarios

## Scenario 1: Fast Static Web App
```yaml
health_check:
  method: http
  delay: "0s"       # Serves files at once
  interval: "10s"   # Regular checks
  timeout: "3s"     # Static files answer fast
```

## Scenario 2: Slow Database Service
```yaml
health_check:
  method: tcp
  delay: "45s"      # Database needs time to initialize
  interval: "30s"   # Stable service, check less often
  timeout: "5s"     # Allow for load
```

## Scenario 3: Microservice with Dependencies
```yaml
health_check:
  method: http
  endpoint: "/health"
  delay: "15s"      # Waits for its dependencies
  interval: "10s"   # Regular checks
  timeout: "3s"     # Fast health endpoint
```)";

}  // namespace corvane
