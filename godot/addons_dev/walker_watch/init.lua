-- The showcase's addon: greets mock_guest's walkers with a prop above each
-- one and a toast for the first. The host scene's own entities (its crate)
-- are not walkers and get nothing.
log("watching for walkers")
local WALKER = "fake.npc"
local greeted = 0
hook.add("Korvex.EntitySpawned", "greet", function(e)
  if e.kind ~= WALKER then
    return
  end
  greeted = greeted + 1
  local id = Korvex.Prop.spawn({ shape = "sphere", pos = e.pos + Vector(0, 2, 0), color = "yellow" })
  log("entity " .. e.id .. " (" .. e.name .. ") appeared; prop " .. id .. " above it")
  if greeted == 1 then
    HUD.toast("a walker appeared", 2)
  end
end)
