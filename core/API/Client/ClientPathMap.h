/*
 * Pairs paths with proxies one to one, so that either side finds the other.
 */
#pragma once
#include "API/Client/Client.h"

#include <boost/bimap.hpp>
#include <boost/bimap/set_of.hpp>

#include <string>

namespace Orvane
{

struct Client::PathMap : boost::bimap<boost::bimaps::set_of<std::string>, boost::bimaps::set_of<RemoteObject*>>
{
};

} // namespace Orvane
