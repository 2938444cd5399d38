// The QR-code login dialog, and the context menu's "问问宠物".

import type { PanelPort } from './panels';
import type { PetControls } from './pet-controls';
import type { Invoke } from './ports';

export interface LoginFlowPorts {
  panel: PanelPort;
  pet: Pick<PetControls, 'closeMenu'>;
  invoke: Invoke;
}

export class LoginFlow {
  private readonly ports: LoginFlowPorts;

  constructor(ports: LoginFlowPorts) {
    this.ports = ports;
  }

  get isOpen(): boolean {
    return this.ports.panel.isOpen;
  }

  open(): void {
    this.ports.panel.show();
  }

  close(): void {
    this.ports.panel.hide();
  }

  askPet(): void {
    this.ports.pet.closeMenu();
    // A chat window that does not open leaves nothing to tell the user.
    this.ports.invoke('open_pet_chat_window').catch(() => undefined);
  }
}
