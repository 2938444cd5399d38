// The QR-code login dialog, and the context menu's "问问宠物".

import { PanelController, type PanelPort } from './panels';
import type { PetControls } from './pet-controls';
import type { Invoke } from './ports';

export interface LoginFlowPorts {
  panel: PanelPort;
  pet: Pick<PetControls, 'closeMenu'>;
  invoke: Invoke;
}

export class LoginFlow extends PanelController {
  private readonly ports: LoginFlowPorts;

  constructor(ports: LoginFlowPorts) {
    super(ports.panel);
    this.ports = ports;
  }

  askPet(): void {
    this.ports.pet.closeMenu();
    // A chat window that does not open leaves nothing to tell the user.
    this.ports.invoke('open_pet_chat_window').catch(() => undefined);
  }
}
